#pragma once

#include "diagnosis/explanation.h"

#include <QJsonObject>
#include <QString>

// An explanation for people (numbered sentences, then the cause) and for scripts (JSON).

QString explanationText(const Explanation &explanation);
QJsonObject explanationJson(const Explanation &explanation);
