#include "boot.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    Boot window;
    window.setWindowTitle(QStringLiteral("R4KA R4KB1 R4KC2 R4KD3 1.2.11   R"));
    window.show();
    return app.exec();
}
