#pragma once

#include "attempt_row.h"
#include "diagnosis/explanation.h"

#include <QByteArray>

// a failure log explained with what the attempt's record knows of its image
Explanation explainLogOf(const AttemptRow &row, const QByteArray &log);
