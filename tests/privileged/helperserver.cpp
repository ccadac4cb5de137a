// Starts the privileged helper as the executable's "--startserver" mode does. Options in
// front of "--startserver" shorten its time limits for the tests:
//   kw-helperserver [--idle-ms N] [--peer-ms N] [--shutdown-ms N] [--key-ms N]
//                  --startserver <port> [<key>|- [<user id>]]
#include "installer/privileged/helpermain.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments();
    Pakmor::HelperLimits limits;
    while (arguments.size() > 2 && arguments.at(1) != QLatin1String("--startserver")) {
        const QString option = arguments.takeAt(1);
        bool ok = false;
        const int value = arguments.takeAt(1).toInt(&ok);
        if (!ok) {
            std::fprintf(stderr, "bad value for %s\n", qPrintable(option));
            return 2;
        }
        if (option == QLatin1String("--idle-ms"))
            limits.idleInterval = value;
        else if (option == QLatin1String("--peer-ms"))
            limits.peerTimeout = value;
        else if (option == QLatin1String("--shutdown-ms"))
            limits.shutdownTimeout = value;
        else if (option == QLatin1String("--key-ms"))
            limits.keyReadTimeout = value;
        else {
            std::fprintf(stderr, "unknown option %s\n", qPrintable(option));
            return 2;
        }
    }
    return Pakmor::helperMain(arguments, limits);
}
