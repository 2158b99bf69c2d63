/*
 * Turns one finished explanation into text for people or JSON for scripts. Both writers look at
 * the ok flag first, and when it is false they give the error alone. Otherwise the text drops the
 * lines that have nothing to say, while the JSON keeps its keys and writes null for optional facts
 * that are missing. Neither writer changes the explanation or keeps state, so they can be called
 * in either order.
 */
#include "explanation_output.h"

#include "text/shown_text.h"

#include <QJsonArray>

namespace {

// A default-built QJsonValue is null, so a missing number is written as null and cannot be
// mistaken for 0.
QJsonValue optionalValue(const std::optional<qint64> &value)
{
    return value ? QJsonValue(*value) : QJsonValue();
}

// With no fact known the joined string is empty, which explanationText takes as the sign to leave
// out the image line.
QString imageLine(const Explanation &explanation)
{
    QStringList facts;
    if (explanation.bootImage)
        facts << (*explanation.bootImage ? QStringLiteral("boot-region image") : QStringLiteral("ordinary image"));
    if (!explanation.imageChipModel.isEmpty())
        facts << QStringLiteral("for model \"%1\"").arg(explanation.imageChipModel);
    if (explanation.blockTotal)
        facts << QStringLiteral("%1 blocks").arg(*explanation.blockTotal);
    // Size and CRC are shown only as a pair; either one alone is dropped. The CRC is padded to
    // eight hex digits, so 0x1a2b reads 0x00001a2b.
    if (explanation.imageSize && explanation.imageCrc)
        facts << QStringLiteral("%1 bytes, CRC 0x%2").arg(*explanation.imageSize).arg(*explanation.imageCrc, 8, 16, QLatin1Char('0'));
    return facts.join(QStringLiteral(", "));
}

} // namespace

QString explanationText(const Explanation &explanation)
{
    if (!explanation.ok)
        return shownText(explanation.error, true) + QLatin1Char('\n');
    QString text;
    const QString image = imageLine(explanation);
    if (!image.isEmpty())
        text += QStringLiteral("Image: %1\n").arg(image);
    // Numbers come from the position in the list, not from the step field: two entries about the
    // same step still print as 1 and 2. The sentence is inserted by the last arg call, so a "%1"
    // inside it stays as it is.
    for (int i = 0; i < explanation.steps.size(); ++i)
        text += QStringLiteral("%1. %2\n").arg(i + 1).arg(explanation.steps.at(i).text);
    if (!explanation.cause.isEmpty())
        text += explanation.cause + QLatin1Char('\n');
    if (!explanation.message.isEmpty())
        text += QStringLiteral("Failure message: \"%1\"\n").arg(explanation.message);
    // The full stop is added here, so a note has to come without one.
    for (const QString &note : explanation.notes)
        text += QStringLiteral("Note: %1.\n").arg(note);
    if (!explanation.unknown.isEmpty())
        text += QStringLiteral("Not known from the log: %1.\n").arg(explanation.unknown.join(QStringLiteral("; ")));
    // One pass over the assembled text covers the strings taken from the log as well as the fixed
    // wording.
    return shownText(text, true);
}

QJsonObject explanationJson(const Explanation &explanation)
{
    // The "error" key is present only in this case, so a script can test for it before reading
    // anything else.
    if (!explanation.ok)
        return {{QStringLiteral("error"), explanation.error}};
    QJsonArray steps;
    for (const ExplainedStep &step : explanation.steps) {
        // The entry begins as a copy of the step's values, and "text" would replace a value of the
        // same name. The step and kind fields are not added here; they appear only if data holds
        // them.
        QJsonObject entry = step.data;
        entry.insert(QStringLiteral("text"), step.text);
        steps << entry;
    }
    QJsonObject image{
        {QStringLiteral("bootImage"), explanation.bootImage ? QJsonValue(*explanation.bootImage) : QJsonValue()},
        {QStringLiteral("chipModel"), explanation.imageChipModel.isEmpty() ? QJsonValue() : explanation.imageChipModel},
        {QStringLiteral("blockTotal"), explanation.blockTotal ? QJsonValue(*explanation.blockTotal) : QJsonValue()},
        {QStringLiteral("size"), optionalValue(explanation.imageSize)},
        {QStringLiteral("crc32"), explanation.imageCrc
                                      ? QJsonValue(QStringLiteral("0x%1").arg(*explanation.imageCrc, 8, 16, QLatin1Char('0')))
                                      : QJsonValue()},
    };
    // A negative waitedMs means not known and becomes null, but failedStep is passed on as it is,
    // so -1 can appear there.
    return {
        {QStringLiteral("message"), explanation.message},
        {QStringLiteral("failedStep"), explanation.failedStep},
        {QStringLiteral("failedStepName"), explanation.failedStepName},
        {QStringLiteral("cause"), explanation.cause},
        {QStringLiteral("awaited"), explanation.awaited},
        {QStringLiteral("waitedMs"), explanation.waitedMs < 0 ? QJsonValue() : QJsonValue(explanation.waitedMs)},
        {QStringLiteral("steps"), steps},
        {QStringLiteral("image"), image},
        {QStringLiteral("deviceChipModel"),
         explanation.deviceChipModel.isEmpty() ? QJsonValue() : explanation.deviceChipModel},
        {QStringLiteral("truncated"), explanation.truncated},
        {QStringLiteral("omittedBytes"), explanation.omittedBytes},
        {QStringLiteral("agreesWithTool"), explanation.agreesWithTool},
        {QStringLiteral("notes"), QJsonArray::fromStringList(explanation.notes)},
        {QStringLiteral("unknown"), QJsonArray::fromStringList(explanation.unknown)},
    };
}
