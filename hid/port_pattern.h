#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// The USB ports a station works on, from a setting such as "1-1.1,1-1.2,1-1.3" or "1-1.*".
//
// An entry is a position as usb_position.h reads it (the bus number, a dash, the port numbers
// from the root hub down, separated by dots: 1-1.3) in which any number may be a "*". A "*"
// stands for exactly one number at its own level and never for deeper hub levels: "1-1.*"
// allows 1-1.3, but neither 1-1 (the hub itself) nor 1-1.3.2 (behind a second hub on port 3);
// "1-1.*.*" allows the latter. Numbers run from 1 to 255, written without leading zeros, as
// the kernel writes them, and a position holds at most six ports (five hubs in a row, the
// most USB allows).
//
// A bad entry is reported and allows nothing: it never widens what the good ones allow.
class PortPattern
{
public:
    // the entries of a setting, separated by commas, blanks around each ignored; a list (what
    // QSettings makes of an unquoted value with commas) is read as its items joined by commas.
    // No entry at all allows no port.
    static PortPattern parse(const QStringList &setting);

    bool allows(const QString &position) const;

    // one text per bad entry, in the setting's order: the entry and what is wrong with it
    const QStringList &errors() const { return problems; }
    bool allowsNothing() const { return entries.isEmpty(); }

private:
    QList<QStringList> entries; // each split into its bus number and ports ("*" kept as is)
    QStringList problems;
};
