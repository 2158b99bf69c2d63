#include "app/boot.h"

void Boot::ReadSerial() {}
void Boot::SerialRecive() {}
