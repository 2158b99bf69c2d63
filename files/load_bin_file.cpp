/*
 * Defines two Boot members with empty bodies; calling them does nothing.
 */
#include "app/boot.h"

void Boot::on_pushButton_File_clicked() {}
void Boot::loadBinFile() {}
