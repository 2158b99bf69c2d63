#pragma once

#include "history/attempt_record.h"
#include "upgrade/attempt.h"
#include "upgrade/attempt_log.h"
#include "upgrade/port_search.h"
#include "upgrade/timing.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QSerialPort>
#include <QString>

#include <functional>

class QTimer;
struct ReplyAction;

// What an attempt is given when it is made; it keeps all of it, whatever changes meanwhile.
struct AttemptSetup {
    AttemptImage image;
    LineTiming timing = kStandardTiming;
    // empty: any port with the boot-mode port's USB IDs
    BootPortFilter acceptsPort;
    // the port search's listing; empty: QSerialPortInfo::availablePorts()
    PortListing listPorts;
    // the port search's look from what the front-end knows of the bus already (its events):
    // when set, it is the whole look, and neither acceptsPort nor listPorts is asked
    PortLook lookForPorts;
    // Where the port search looks. false: on portSearchPool(), and the attempt acts on a look
    // when it comes back, so that a listing never holds up the replies of other attempts on
    // this thread; the look's functions are then called from that pool. true: at the
    // tick itself, on this thread (the window, which runs one attempt at a time).
    bool searchesAtTick = false;
    // whether to ask the device for its image information after the stop of a boot-region
    // image; asked at that moment. Empty: never asked.
    std::function<bool()> imageInfoWanted;
    // begun by the front-end (start time, device, image); the attempt adds the boot port and
    // the verdict
    AttemptRecord record;
    // runs from the moment the operator or the station started the attempt: the record's
    // duration is measured on it, never on the wall clock, which may step
    QElapsedTimer sinceStart;
};

// How an attempt ended.
struct AttemptOutcome {
    AttemptVerdict verdict = AttemptVerdict::Failure;
    QString message;      // the status text of a failure; empty for a success
    int step = 0;         // the step it ended in: the failed step of a failure
    QString log;          // the exchange, "OUT:  " and "IN:  " lines, not yet closed by the message
    QString portSerial;   // the serial number its boot port reported; empty when none
    QString portPosition; // the USB port position of its boot port; empty when unknown
    // the verdict fields filled in (the failure message as status, the last step label the
    // attempt gave); what the front-end shows, its counters and the log file are its own to add
    AttemptRecord record;
};

// One upgrade attempt on one device: from the search for its boot port to the verdict. It
// owns the boot port, the supervision timer, the step, the receive buffer, the image it
// started with, its log and its record, and applies the step rules (step_rules.h) to what
// the device answers. It touches no widget: it says what happens through its signals.
//
// Its life: made, start(), then either finished() once, or abandon(). An ended attempt takes
// no bytes: its port is closed at the verdict, and nothing it would have received moves a step,
// a timer or a signal.
class UpgradeAttempt : public QObject
{
    Q_OBJECT

public:
    explicit UpgradeAttempt(const AttemptSetup &setup, QObject *parent = nullptr);
    ~UpgradeAttempt() override;

    // starts the port search: the first look comes one search period later
    void start();
    // Ends a running attempt without a verdict (a new start, a window closed): the port is
    // closed and nothing more is reported. The record, with `reason` as its status message.
    AttemptRecord abandon(const QString &reason);

    bool isRunning() const { return running; }
    int step() const { return currentStep; }
    const AttemptImage &image() const { return attemptImage; }
    const LineTiming &timing() const { return lineTiming; }
    // the boot port it opened; empty before it found one
    QString portName() const;
    // the exchange so far: one "OUT:  " line per byte string sent, one "IN:  " line per
    // examination of received bytes
    const QString &log() const { return logText; }

    // in attempt_replies.cpp: the one way bytes leave on the boot port: logs one "OUT:  " line,
    // then writes the bytes in a single write (none when the port is closed)
    void sendSerial(const QByteArray &bytes);

signals:
    // blocks sent plus the step, as the progress bar counts
    void progressChanged(int value);
    void stepLabelChanged(const QString &text);
    void statusChanged(const QString &text);
    void finished(const AttemptOutcome &outcome);

private slots:
    // in attempt_tick.cpp: the supervision timer's tick: the port search, the
    // repeated handshake, a step's time-out and the success verdict
    void TimeUp();
    // in attempt_replies.cpp: readyRead, and the examination of what has arrived
    void ReadSerial();
    void SerialRecive();

private:
    // in attempt_tick.cpp: one tick of the port search, and what a look found
    void searchTick();
    void looked(const QList<FoundBootPort> &found);
    bool openBootPort(const QList<FoundBootPort> &found);
    // in attempt_replies.cpp; `mayWaitForQuiet`: false once the reply has been waited for
    void examine(bool mayWaitForQuiet);
    void apply(const ReplyAction &action);
    // a query read by position is about to go out while the line may still bring pieces of
    // the reply that let it go
    bool waitsForQuiet(const ReplyAction &action) const;
    // how long the line must stay quiet now before the held query goes
    std::chrono::milliseconds quietWait() const;
    void quietReached();
    void portError(QSerialPort::SerialPortError error);
    // in upgrade_attempt.cpp: the one place an attempt ends with a verdict
    void giveVerdict(AttemptVerdict verdict, const QString &failureMessage = QString());
    void closePort();

    const AttemptImage attemptImage;
    const LineTiming lineTiming;
    const PortLook lookForPorts; // the setup's look, or a listing's
    const bool searchesAtTick;
    const std::function<bool()> imageInfoWanted;
    AttemptRecord record;
    QElapsedTimer sinceStart;

    QSerialPort *port = nullptr;
    QTimer *timer = nullptr;
    QTimer *quietTimer = nullptr;   // runs while a field query waits for the line to be quiet
    QElapsedTimer sinceQuietWait;   // from the first examination of the reply it waits behind
    QElapsedTimer sinceHandshake;   // since the last handshake went out
    bool running = false;
    int currentStep = 0;
    qint32 blockIndex = 0;
    quint32 portSearchTries = 0;
    bool lookOut = false;           // a look of the port search runs off this thread
    quint32 handshakeTries = 0;
    QByteArray rxBuffer;
    QByteArray hungUpBytes;         // read off a hung-up port before it was closed, not yet examined
    QString logText;
    ReceivedLogCount receivedLogCount;
    QString lastLabel;              // the last step label given
    QString portSerial;             // of the boot port opened
    QString portPosition;           // of the boot port opened
};

Q_DECLARE_METATYPE(AttemptOutcome)
