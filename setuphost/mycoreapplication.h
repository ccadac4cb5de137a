// MyCoreApplication: the application object of the console modes (update check, operation
// runner, base replacement, privileged helper). An exception that leaves an event handler
// ends the process with a fatal message that names it, rather than unwinding through Qt.
#ifndef KW_SETUPHOST_MYCOREAPPLICATION_H
#define KW_SETUPHOST_MYCOREAPPLICATION_H

#include <QCoreApplication>

class MyCoreApplication : public QCoreApplication
{
    Q_OBJECT

public:
    MyCoreApplication(int &argc, char **argv);

    bool notify(QObject *receiver, QEvent *event) override;
};

#endif // KW_SETUPHOST_MYCOREAPPLICATION_H
