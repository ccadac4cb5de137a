#include "setuphost/mycoreapplication.h"

#include <exception>

MyCoreApplication::MyCoreApplication(int &argc, char **argv)
    : QCoreApplication(argc, argv)
{ }

bool MyCoreApplication::notify(QObject *receiver, QEvent *event)
{
    try {
        return QCoreApplication::notify(receiver, event);
    } catch (const std::exception &e) {
        qFatal("Exception thrown: %s", e.what());
    }
    return false;
}
