/*
 * Walks a JSON value and its schema together, recursing through references, properties and oneOf
 * choices. The root schema is kept for the whole check because references are looked up there,
 * whatever the depth. An empty string means a match, so each nested call hands its first failure
 * straight up; only oneOf collects failures, since a choice that fails is normal there. The path
 * grows by one name with each property and stays the same for references and choices, which look
 * at the same value.
 */
#include "schema_subset.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QStringList>

namespace {

QString typeOf(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Null:
        return QStringLiteral("null");
    case QJsonValue::Bool:
        return QStringLiteral("boolean");
    case QJsonValue::Double:
        // JSON has a single number type, so the value decides: 2.0 survives the round trip through
        // qint64 and is an integer, 2.5 becomes 2 and is a number.
        return value.toDouble() == double(qint64(value.toDouble())) ? QStringLiteral("integer")
                                                                    : QStringLiteral("number");
    case QJsonValue::String:
        return QStringLiteral("string");
    case QJsonValue::Array:
        return QStringLiteral("array");
    case QJsonValue::Object:
        return QStringLiteral("object");
    case QJsonValue::Undefined:
        break;
    }
    return QStringLiteral("undefined");
}

// An integer also satisfies "number", but not the other way round: 2 passes for both, 2.5 only for
// "number".
bool typeMatches(const QString &actual, const QString &wanted)
{
    return actual == wanted || (wanted == QLatin1String("number") && actual == QLatin1String("integer"));
}

// A keyword added here needs its check below as well, or schemas using it pass unread. Annotations
// such as title are listed because they constrain nothing.
const QStringList kKnownKeywords = {"$schema", "$id", "title", "description", "type", "enum", "const", "required",
                                    "properties", "additionalProperties", "oneOf", "$ref", "minimum", "maximum",
                                    "pattern", "definitions"};

} // namespace

SchemaSubset::SchemaSubset(const QJsonObject &root)
    : root(root)
{
}

QString SchemaSubset::check(const QJsonValue &value) const
{
    return check(value, root, QStringLiteral("$"));
}

QString SchemaSubset::check(const QJsonValue &value, const QJsonObject &schema, const QString &path) const
{
    // Runs for each schema the walk reaches, so an unknown keyword inside a property's schema
    // shows up only when the value has that property.
    for (auto it = schema.begin(); it != schema.end(); ++it) {
        if (!kKnownKeywords.contains(it.key()))
            return QStringLiteral("%1: schema keyword %2 is not checked here").arg(path, it.key());
    }
    if (schema.contains(QLatin1String("$ref"))) {
        const QString ref = schema.value(QLatin1String("$ref")).toString();
        const QString prefix = QStringLiteral("#/definitions/");
        // A missing definition gives an undefined value rather than an error, which the isObject
        // test below turns into a failure.
        const QJsonValue target = root.value(QLatin1String("definitions")).toObject().value(ref.mid(prefix.size()));
        if (!ref.startsWith(prefix) || !target.isObject())
            return QStringLiteral("%1: unresolved $ref %2").arg(path, ref);
        // Success does not end the check: keywords beside the reference still apply to the same
        // value.
        const QString failure = check(value, target.toObject(), path);
        if (!failure.isEmpty())
            return failure;
    }
    const QString actual = typeOf(value);
    if (schema.contains(QLatin1String("type"))) {
        const QJsonValue type = schema.value(QLatin1String("type"));
        // A single type name is wrapped in an array, so that one name and a list take the same
        // route.
        const QJsonArray wanted = type.isArray() ? type.toArray() : QJsonArray{type};
        const bool matches = std::any_of(wanted.begin(), wanted.end(),
                                         [&](const QJsonValue &t) { return typeMatches(actual, t.toString()); });
        if (!matches)
            return QStringLiteral("%1: expected type %2 and got %3")
                .arg(path, QString::fromUtf8(QJsonDocument(wanted).toJson(QJsonDocument::Compact)), actual);
    }
    if (schema.contains(QLatin1String("const")) && schema.value(QLatin1String("const")) != value)
        return QStringLiteral("%1: expected %2").arg(path, schema.value(QLatin1String("const")).toVariant().toString());
    if (schema.contains(QLatin1String("enum")) && !schema.value(QLatin1String("enum")).toArray().contains(value))
        return QStringLiteral("%1: %2 is not one of the values allowed").arg(path, value.toVariant().toString());
    // Both bounds are inclusive: with a minimum of 1, the value 1 passes and 0 fails. Values that
    // are not numbers skip them; rejecting those is left to "type".
    if (value.isDouble()) {
        if (schema.contains(QLatin1String("minimum")) && value.toDouble() < schema.value(QLatin1String("minimum")).toDouble())
            return QStringLiteral("%1: %2 is below the minimum").arg(path).arg(value.toDouble());
        if (schema.contains(QLatin1String("maximum")) && value.toDouble() > schema.value(QLatin1String("maximum")).toDouble())
            return QStringLiteral("%1: %2 is above the maximum").arg(path).arg(value.toDouble());
    }
    if (value.isString() && schema.contains(QLatin1String("pattern"))) {
        const QRegularExpression pattern(schema.value(QLatin1String("pattern")).toString());
        // The pattern may match anywhere in the string, so "b" accepts "abc"; a schema that means
        // the whole string has to anchor it.
        if (!pattern.match(value.toString()).hasMatch())
            return QStringLiteral("%1: \"%2\" does not match %3").arg(path, value.toString(), pattern.pattern());
    }
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        // Without "required" the array is empty and the loop does nothing.
        for (const QJsonValue &name : schema.value(QLatin1String("required")).toArray()) {
            if (!object.contains(name.toString()))
                return QStringLiteral("%1: %2 is missing").arg(path, name.toString());
        }
        const QJsonObject properties = schema.value(QLatin1String("properties")).toObject();
        // Goes through the properties the value has, not those the schema lists, so an absent
        // optional property is no failure.
        for (auto it = object.begin(); it != object.end(); ++it) {
            // For a property "port" of the root object this gives "$.port".
            const QString at = path + QLatin1Char('.') + it.key();
            if (properties.contains(it.key())) {
                const QString failure = check(it.value(), properties.value(it.key()).toObject(), at);
                if (!failure.isEmpty())
                    return failure;
            } else if (schema.value(QLatin1String("additionalProperties")) == QJsonValue(false)) {
                return QStringLiteral("%1: not a property of this object").arg(at);
            }
        }
    }
    if (schema.contains(QLatin1String("oneOf"))) {
        int matching = 0;
        QStringList failures;
        for (const QJsonValue &choice : schema.value(QLatin1String("oneOf")).toArray()) {
            const QString failure = check(value, choice.toObject(), path);
            if (failure.isEmpty())
                ++matching;
            else
                failures << failure;
        }
        // No match and several matches both fail. With three choices of which two match, the
        // message reports 2 and quotes the one failure.
        if (matching != 1)
            return QStringLiteral("%1: matches %2 of the oneOf choices (%3)")
                .arg(path)
                .arg(matching)
                .arg(failures.join(QStringLiteral("; ")));
    }
    return QString();
}
