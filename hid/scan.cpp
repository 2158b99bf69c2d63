#include "app/boot.h"

void Boot::on_pushButton_scan_clicked() {}
void Boot::on_pushButton_TEST_clicked() {}
