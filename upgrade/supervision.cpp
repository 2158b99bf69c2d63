#include "app/boot.h"

void Boot::TimeUp() {}
