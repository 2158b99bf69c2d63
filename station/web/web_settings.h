#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QString>

// The station's web face as asked for: [STATION] Web=ADDRESS:PORT, WebToken=FILE,
// WebCertificate=FILE, WebKey=FILE, or the options --web and --web-token. Off when no address
// is given.
struct WebSettings {
    QString address;         // "ADDRESS:PORT" as written; empty: off
    QString tokenFile;
    QString certificateFile;
    QString keyFile;

    bool isOn() const { return !address.isEmpty(); }
};

// What the server is started with, every file read and checked.
struct WebConfig {
    QHostAddress host;
    quint16 port = 0;        // 0: any free port, said when the server starts
    QByteArray token;        // empty on a loopback address without a token file
    QByteArray certificate;  // PEM; both empty: plain HTTP
    QByteArray key;
};

// "127.0.0.1:8080", "[::1]:8080", "localhost:8080", "0.0.0.0:9100": false with `error` for
// anything else
bool parseWebAddress(const QString &text, QHostAddress *host, quint16 *port, QString *error);

// 127.0.0.0/8 and ::1 (also as an IPv4-mapped address)
bool isLoopback(const QHostAddress &host);

// Reads and checks what `settings` name. An address other than loopback needs a token file;
// the token file and the key must be regular files that only their owner may read (mode
// 0600 or 0400). Empty when all is well, else one line saying what is wrong.
QString loadWebConfig(const WebSettings &settings, WebConfig *config);
