// firmware-line-release: keeps the signed list of the firmware images a line may flash

#include "release_commands.h"
#include "tools/arguments_text.h"
#include "startup/standard_descriptors.h"

#include <QCoreApplication>
#include <QTextStream>
#include <cstdio>

int main(int argc, char *argv[])
{
    // before anything opens a descriptor: none takes the place of a closed standard one
    openStandardDescriptors();
    if (const int index = firstArgumentNotUtf8(argc, argv)) {
        std::fprintf(stderr, "firmware-line-release: argument %d is not UTF-8 text; a file name in another "
                             "encoding cannot be used: rename the file\n", index);
        return 2;
    }
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    out.setCodec("UTF-8");
    err.setCodec("UTF-8");
    const int status = runReleaseTool(QCoreApplication::arguments().mid(1), out, err);
    out.flush();
    err.flush();
    return status;
}
