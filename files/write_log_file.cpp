#include "app/boot.h"

void Boot::writeLogFile() {}
