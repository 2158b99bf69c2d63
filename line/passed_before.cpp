/*
 * Hashes the image to send once, then keeps from the last pass at each position those with a
 * serial number and that same hash.
 */
#include "passed_before.h"

#include "history/position_passes.h"
#include "line/sent_image.h"

PassedBefore::PassedBefore(const QString &historyPath, const AttemptImage &sent)
{
    if (historyPath.isEmpty())
        return;
    const QString sentHash = sentSha256(sent);
    for (const PositionPass &pass : lastPassPerPosition(historyPath)) {
        if (!pass.serial.isEmpty() && pass.sentSha256 == sentHash)
            serials.insert(pass.position, pass.serial);
    }
}
