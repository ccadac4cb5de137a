#include "setuphost/myapplication.h"

#include "setuphost/myapplicationconsole.h"

#include <exception>

MyApplication::MyApplication(int &argc, char **argv)
    : QApplication(argc, argv)
{ }

MyApplication::~MyApplication() = default;

void MyApplication::setVerbose()
{
    if (!m_console)
        m_console = std::make_unique<MyApplicationConsole>();
}

bool MyApplication::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception &e) {
        qFatal("Exception thrown: %s", e.what());
    }
    return false;
}
