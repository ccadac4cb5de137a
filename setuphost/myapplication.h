// MyApplication: the application object of the graphical run. Like MyCoreApplication, it
// turns an exception that leaves an event handler into a fatal message; it also owns the
// console object of verbose mode.
#ifndef KW_SETUPHOST_MYAPPLICATION_H
#define KW_SETUPHOST_MYAPPLICATION_H

#include <QApplication>

#include <memory>

class MyApplicationConsole;

class MyApplication : public QApplication
{
    Q_OBJECT

public:
    MyApplication(int &argc, char **argv);
    ~MyApplication() override;

    // Creates the console object once; later calls do nothing.
    void setVerbose();

    bool notify(QObject *receiver, QEvent *event) override;

private:
    std::unique_ptr<MyApplicationConsole> m_console;
};

#endif // KW_SETUPHOST_MYAPPLICATION_H
