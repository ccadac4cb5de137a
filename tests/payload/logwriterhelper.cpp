// Writes a small installation log the way a run does: messages streamed into the writer,
// the log file named near the end, the file written at process end (or by an explicit flush).
// usage: kw-logwriter <log file or ""> <message> [flush|date]
// "date" formats a date before the log is named, as a run that shows dates does: Qt's date
// data is then gone by the time the writer is destroyed at the process's end.
#include "installer/payload/verbosewriter.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QStringList>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3)
        return 2;
    Pakmor::verbose() << args.at(2) << "\n";
    Pakmor::verbose() << "second line\n";
    if (args.size() > 3 && args.at(3) == QLatin1String("date"))
        QDateTime::currentDateTime().toString();
    Pakmor::stdverbose() << "discarded unless verbose";
    if (!args.at(1).isEmpty())
        Pakmor::verbose().setOutputStream(args.at(1));
    if (args.size() > 3 && args.at(3) == QLatin1String("flush")) {
        Pakmor::verbose().writeLogFile();
        Pakmor::verbose() << "after the flush\n"; // written nowhere: the log is written once
    }
    return 0;
}
