// Pakmor::ExtractArchiveOperation ("Extract") unpacks one archive into a folder: arguments are
// the archive (a path or an "installer://" name) and the target folder. The archive facade runs
// on a thread of the global pool while the calling thread waits in an event loop, so that the
// engine's status changes still reach it and can stop the extraction. Every path the
// extraction reports is recorded at once, newest first, in the value "files", which undo walks
// to delete what was written. A file that existed in the target is moved aside before it is
// overwritten; the copy goes after a successful extraction and comes back after a failed one.
// How far the extraction has come is reported as it goes (extractionProgressChanged()), so that
// a large archive does not stand still on the perform page.
#ifndef KW_INSTALLER_OPERATIONS_EXTRACTARCHIVEOPERATION_H
#define KW_INSTALLER_OPERATIONS_EXTRACTARCHIVEOPERATION_H

#include "installer/operations/operationhelpers.h"

#include <QObject>
#include <QString>

namespace Pakmor {

class ExtractArchiveOperation : public QObject, public Operation
{
    Q_OBJECT
    friend class WorkerThread;

public:
    ExtractArchiveOperation();

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    Operation *clone() const override;

Q_SIGNALS:
    void outputTextChanged(const QString &progress);
    // The share of the archive read so far (0 to 1), emitted on the extracting thread at each
    // whole percent and at least every scExtractionProgressInterval milliseconds in between, 1
    // at its end. Not progressChanged(double): the engine gives an operation with that signal
    // a share of the run's range of its own, and the extraction moves within its component's.
    void extractionProgressChanged(double fraction);

public Q_SLOTS:
    // Records one reported path at the front of "files" and passes it on.
    void slotProgressChanged(const QString &progress);

private:
    class Callback;
    class Runnable;
    class Receiver;
};

} // namespace Pakmor

#endif // KW_INSTALLER_OPERATIONS_EXTRACTARCHIVEOPERATION_H
