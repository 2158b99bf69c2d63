#include "app/boot.h"

void Boot::on_pushButton_UpGrade_clicked() {}
void Boot::on_pushButton_repeat_clicked(bool checked) { repeatMode = checked; }
