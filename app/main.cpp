#include "boot.h"
#include "window_title.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    Boot window;
    window.setWindowTitle(kWindowTitle);
    window.show();
    return app.exec();
}
