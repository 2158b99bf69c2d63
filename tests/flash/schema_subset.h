#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

// Checks a JSON value against a JSON Schema, for the keywords the project's schemas use:
// type (one or a list), enum, const, required, properties, additionalProperties: false,
// oneOf, $ref to "#/definitions/...", minimum, maximum and pattern. A keyword outside that
// set fails the check, so that a schema never passes for a keyword this does not read.
class SchemaSubset
{
public:
    explicit SchemaSubset(const QJsonObject &root);

    // empty when `value` matches the root schema; else what failed first, with the path in it
    QString check(const QJsonValue &value) const;

private:
    QString check(const QJsonValue &value, const QJsonObject &schema, const QString &path) const;

    QJsonObject root;
};
