#include "app/boot.h"

void Boot::sendSerial(const QByteArray &) {}
