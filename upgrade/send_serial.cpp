#include "app/boot.h"
#include "attempt_log.h"

#include <QSerialPort>

void Boot::sendSerial(const QByteArray &bytes)
{
    // the line goes first, so that it is there even when the write fails; a lost write shows
    // up as a missing reply, which the step's time-out turns into a failure
    appendSentLine(logText, bytes);
    // a port that went away with its device was closed: a write there could only fail
    if (serial->isOpen())
        serial->write(bytes);
}
