/*
 * Hands an attempt's recorded facts to explainFailureLog() together with its failure log.
 */
#include "log_explanation.h"

Explanation explainLogOf(const AttemptRow &row, const QByteArray &log)
{
    KnownAttempt known;
    known.bootImage = row.bootImage;
    known.chipModel = row.chipModel;
    // A total of zero or less is not passed on as a fact.
    if (row.blockTotal > 0)
        known.blockTotal = row.blockTotal;
    known.imageInfoChecked = row.imageInfoChecked;
    if (row.result == kResultFailure && row.failedStep >= 0)
        known.failedStep = row.failedStep;
    return explainFailureLog(log, known);
}
