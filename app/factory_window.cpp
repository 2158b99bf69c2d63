// The window's factory link: off unless the settings file names a broker, so that without
// the keys the window is as it always was. Each attempt's start and record are told to the
// factory; with a unit check set, UpGrade asks about the selected unit first and flashes it
// only when the factory lets it through. A link the settings ask for that cannot be set up
// flashes nothing: UpGrade says why and leaves the unit alone.

#include "app/boot.h"
#include "ui_boot.h"

#include "app/status_mark.h"
#include "text/shown_text.h"
#include "factory/factory_link.h"
#include "factory/factory_spool.h"
#include "hid/device_listing.h"
#include "line/attempt_records.h"
#include "line/unit_identity.h"
#include "settings/settings.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>

void Boot::startFactory()
{
    QString problem;
    const FactorySettings settings = readFactorySettings([](const QString &key) { return readConfigString(key); },
                                                         &problem);
    if (problem.isEmpty() && settings.enabled())
        factory = FactoryLink::create(settings, QDir::current().absoluteFilePath(kFactorySpoolFile),
                                      QStringLiteral(BOOT_TOOL_VERSION), this, &problem);
    if (!problem.isEmpty()) {
        // settings that ask for the link and cannot have it: said, never silently off, and
        // no unit is flashed without it
        if (settings.enabled())
            factoryRefusal = tr("%1: nothing is flashed").arg(problem);
        factoryNote = settings.enabled() ? factoryRefusal : problem + QStringLiteral(": the factory link is off");
        showFactoryStatus();
        return;
    }
    if (factory)
        connect(factory, &FactoryLink::statusChanged, this, &Boot::showFactoryStatus);
}

void Boot::showFactoryStatus()
{
    const QString trouble = factory ? factory->statusText() : QString();
    const QString text = trouble.isEmpty() ? factoryNote : trouble;
    // made only when first needed: while the link works the window is as it always was
    if (!factoryMark && text.isEmpty())
        return;
    if (!factoryMark)
        factoryMark = addStatusMark(ui->statusBar, QStringLiteral("label_factory"), text);
    factoryMark->setText(text);
    factoryMark->setToolTip(factory && !trouble.isEmpty() ? factory->problem() : text);
    factoryMark->setVisible(!text.isEmpty());
}

void Boot::factoryUnitStarted(const QString &deviceSerial)
{
    factoryTransaction.clear();
    if (!factory)
        return;
    const QString position = selectedDevice().position;
    factoryUnitName = unitOf(position, {deviceSerial}).name();
    factoryTransaction = factory->unitStarted(CfxUnit{factoryUnitName, position, 1});
}

void Boot::factoryUnitEnded(const AttemptRecord &record)
{
    if (!factory || factoryTransaction.isEmpty())
        return;
    factory->unitEnded(factoryTransaction, CfxUnit{factoryUnitName, record.position, 1}, cfxOutcomeOf(record));
    factoryTransaction.clear();
}

bool Boot::checkUnitFirst(const QDateTime &pressedUtc, const QElapsedTimer &sincePressed)
{
    if (!factoryRefusal.isEmpty()) {
        ui->statusBar->showMessage(factoryRefusal);
        recordNotStarted(pressedUtc);
        leaveSelectedUnitAlone();
        return true;
    }
    if (!factory || !factory->checksUnits())
        return false;
    const ListedDevice selected = selectedDevice();
    const QString row = selected.text;
    const QString hidPath = selected.hidPath;
    checkingUnit = true;
    factoryNote.clear();
    showFactoryStatus();
    ui->statusBar->showMessage(tr("asking the factory"));
    QPointer<Boot> self(this);
    factory->checkUnit(CfxUnit{unitOf(selected).name(), selected.position, 1},
                       [self, pressedUtc, sincePressed, row, hidPath](const UnitAdmission &admission) {
                           if (!self)
                               return;
                           self->checkingUnit = false;
                           if (admission.timedOut) {
                               self->factoryNote = admission.reason;
                               self->showFactoryStatus();
                           }
                           if (!admission.allowed) {
                               self->refusedByFactory(pressedUtc, admission.reason);
                               return;
                           }
                           // a scan meanwhile may have put another unit in the list's place
                           if (self->ui->comboBox_hid->currentText() != row
                               || self->ui->comboBox_hid->currentData(kHidPathRole).toString() != hidPath) {
                               self->ui->statusBar->showMessage(tr("hid device not found"));
                               self->recordNotStarted(pressedUtc);
                               return;
                           }
                           self->upgrade(pressedUtc, sincePressed);
                       });
    return true;
}

void Boot::refusedByFactory(const QDateTime &pressedUtc, const QString &reason)
{
    const QString message = factoryRefusalText(reason);
    // the factory's words, shown as text a reader can trust; the record keeps them as they came
    ui->statusBar->showMessage(shownText(message));
    setBackgroundColor(Qt::red);
    ui->spinBox_fail->setValue(ui->spinBox_fail->value() + 1);
    const RecordStart start = recordStart(pressedUtc, selectedDevice().serial);
    writeRecord(refusedRecord(start, message, QDateTime::currentDateTimeUtc()), QString(), message);
    leaveSelectedUnitAlone();
}

void Boot::leaveSelectedUnitAlone()
{
    // the repeat loop does not take it again while it stays on the line
    repeatChoice.unitLeftAlone(unitOf(selectedDevice()));
}

ListedDevice Boot::selectedDevice() const
{
    ListedDevice device;
    device.text = ui->comboBox_hid->currentText();
    // serial-port rows carry no item data
    device.itemData = ui->comboBox_hid->currentData(Qt::UserRole);
    device.position = ui->comboBox_hid->currentData(kPositionRole).toString();
    device.serial = ui->comboBox_hid->currentData(kSerialRole).toString();
    device.hidPath = ui->comboBox_hid->currentData(kHidPathRole).toString();
    return device;
}
