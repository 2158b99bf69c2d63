#pragma once

#include "history/attempt_record.h"
#include "support/emulated_line.h"
#include "support/read_only_file.h"
#include "support/working_dir.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QtTest>
#include <memory>

// The line's rules as the window, the station and firmware-line-flash each keep them: the same
// rows run through every front-end, and each row names the one decision all three must take.

// What happens on the hub's two ports around the unit a row decides about.
enum class LineScene {
    OneUnit,          // one unit on port 1 when the front-end starts: the unit in question
    KeyRemoved,       // a unit on port 1 passes; the key folder is removed; the next on port 2
    UnitStays,        // a unit on port 1 passes and stays on the bus: is it started again?
    SwapSharedSerial, // a unit on port 1 passes, is taken off, and 0.6 s later the next one
    SwapNoSerial,     //   is put in its place: with the first one's serial number, or with none
    PortNotAllowed,   // one unit on port 1 when only port 2 is allowed
    Replaced,         // a unit on port 1 is flashed and never restarts; replaceAfterMs after it
                      //   left the bus another unit is put in its place: is that one new?
    PassedBefore,     // a unit on port 1 passes; the front-end is started again, the unit stays
    InBootLoader,     // one unit on port 1, put on already in its boot loader
};

// The factory link a row's settings file asks for (FactoryBroker, FactoryTarget, FactoryHandle,
// FactoryCredentials, and FactoryValidate with FactoryRequests for a unit check). No broker runs:
// what is set up wrong is found before any unit is taken.
enum class FactorySetUp {
    None,               // no FactoryBroker: the link is off
    BrokerAway,         // a sound set-up whose broker does not answer
    CredentialsMissing,
    CredentialsOpen,    // mode 0644
    CredentialsFolder,
    SpoolDamaged,
    SpoolReadOnly,
    SpoolFolder,
    BrokerMalformed,
};

struct FrontEndCase {
    LineScene scene = LineScene::OneUnit;
    QStringList settingsGate;     // "ReleaseList", "ReleaseKeys": set in the settings file
    bool optionsGate = false;     // a list and keys of its own given on the command line
    bool onSettingsList = true;   // the image is on the settings' list
    bool onOptionsList = true;    // ... and on the command line's
    bool allErase = false;        // the image filled to its whole region
    FactorySetUp factory = FactorySetUp::None;
    bool unitCheck = false;       // with a factory link: FactoryValidate set, an answer awaited 1 s
    QString replacement;          // Replaced: the serial number of the unit put in the place
    int replaceAfterMs = 0;       //   of the first one, and when
    QByteArray unitChipModel;     // the 8 bytes of chip model the unit reports; empty: the image's
    QString shownStepLabel;       //   and the step label a front-end that shows one shows for it

    // the decision every front-end must take about the unit in question
    bool starts = false;
    QString refusal;              // "image not released: ..." or the factory link's set-up problem
                                  // said to the operator (paths within the working directory
                                  // relative to it); empty: none
    int blocks = 0;               // in its record, when it starts
    // the refusal is recorded: result "refused", the refusal as its status message, the unit's
    // serial number, position and image, started before the wait for the factory's answer
    bool refusalRecorded = false;
};
Q_DECLARE_METATYPE(FrontEndCase)

// the rows, in column "row"
void addFrontEndRows();

// What a front-end did about the unit in question.
struct FrontEndDecision {
    bool started = false;  // it got a switch report (for UnitStays: a second one)
    QString refusal;
    int blocks = -1;       // of the record of its attempt
    QString imageSha256;
    QString sentSha256;
};

// what the history keeps of the unit in question
struct RecordedUnit {
    AttemptRecord record;  // its newest record
    QString portName;      // its boot port's name on the bus
    QString position;
};

// The working directory, the emulated hub, the image file and two signed release lists (the
// settings' and the command line's) of one row.
class FrontEndBench
{
public:
    explicit FrontEndBench(const FrontEndCase &row);

    bool isActive() const { return usb.isActive(); }
    QString errorString() const { return usb.errorString(); }
    EmulatedLine &line() { return usb; }

    const FrontEndCase row;
    QByteArray image;            // the file's bytes
    QString imagePath;           // absolute
    // the settings file's keys of this row: ReleaseList, ReleaseKeys, AllErase, FastLine
    QMap<QString, QString> settings;
    QString optionsList;         // the command line's list and key folder; empty without
    QString optionsKeys;
    QString position(int hubPort) const;
    int hub = 0;
    QString keysFolder;          // the settings' keys, removed in KeyRemoved
    // empty when the row's set-up could be made; else why not
    QString setUpProblem() const;

private:
    void setUpFactory();

    ScopedWorkingDir dir;
    EmulatedLine usb;
    std::unique_ptr<ReadOnlyFile> readOnlySpool;
};

// One front-end driven as its user would drive it, in this process. Each keeps its history in
// history.sqlite of the working directory.
class FrontEnd
{
public:
    virtual ~FrontEnd() = default;
    // skips the row when this front-end has nothing to set it up with; empty when it can run it
    virtual QString cannotRun(const FrontEndCase &row) const = 0;
    // sets it up from the bench's settings and starts it, looking at the ports the row allows
    virtual void start(FrontEndBench &bench) = 0;
    // the verdicts it has reached so far
    virtual int verdicts() = 0;
    // every text it has told its user so far
    virtual QStringList texts() = 0;
    // every step label it has shown so far, as shown (one shown as rich text is marked so);
    // none when it shows no step label
    virtual QStringList stepLabels() { return {}; }
    // stops it, waiting for the attempt in progress
    virtual void stop() = 0;
};

// runs the bench's row through `frontEnd` and checks its decision against the row's
void checkFrontEndCase(FrontEnd &frontEnd, FrontEndBench &bench);

// A front-end's test slot: the row of column "row" run through a new `Driver`, set up after
// the bench so that it goes before the bus and the working directory it uses. A row the
// front-end cannot be set up for is skipped, saying why.
template <typename Driver>
void decideFrontEndRow()
{
    QFETCH(FrontEndCase, row);
    FrontEndBench bench(row);
    BOOT_REQUIRE_EMULATED_BUS(bench);
    if (!bench.setUpProblem().isEmpty())
        QSKIP(qPrintable(bench.setUpProblem()));
    Driver frontEnd;
    const QString why = frontEnd.cannotRun(row);
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    checkFrontEndCase(frontEnd, bench);
}
