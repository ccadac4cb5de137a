// Pakmor::ProgressCoordinator: the one overall percentage (0 to 100) of a run, with the
// progress label and the detail lines the perform page shows. Senders that report their
// own fraction (operations, the archive download) are registered with the share of the
// range they stand for; the runs add whole points by hand and reserve points for work that
// reports nothing. A rollback switches to undo mode, where the same reports make the
// figure fall back from where it stood. A sender that is destroyed keeps its share counted
// until the next reset.
//
// One instance per process, a child of the application object; main thread only. Label and
// manual-point changes process pending events so the page repaints during long work:
// callers must allow re-entry there.
#ifndef KW_INSTALLER_CORE_PROGRESSCOORDINATOR_H
#define KW_INSTALLER_CORE_PROGRESSCOORDINATOR_H

#include <QObject>
#include <QString>

#include <memory>

namespace Pakmor {

class ProgressCoordinator : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(ProgressCoordinator)

public:
    static ProgressCoordinator *instance();
    ~ProgressCoordinator() override;

    // Connects signal of sender (in SIGNAL() notation, carrying a fraction from 0 to 1) to
    // partProgressChanged; partProgressSize (0 to 1) replaces an earlier size of the sender.
    // A sender registered twice is connected twice.
    void registerPartProgress(QObject *sender, const char *signal, double partProgressSize);
    // Work that reports no share of its own (an extraction) moves the share of the sender
    // that reports the end of the same step: fraction (below 1) of that share, before the
    // sender itself reports. The sender's own reports replace it, so the figure at the end of
    // the step is what it would have been; an advance after the sender reported its end is
    // ignored.
    void advancePartProgress(QObject *sender, double partProgressSize, double fraction);

Q_SIGNALS:
    void detailTextChanged(const QString &text);
    void detailTextResetNeeded();
    void downloadStatusChanged(const QString &status);

public Q_SLOTS:
    void reset();
    // Forgets the senders; the figure then falls from its rounded value as new senders
    // report.
    void setUndoMode();

    QString labelText() const;
    void setLabelText(const QString &text);

    int progressInPercentage() const;

    void partProgressChanged(double fraction);

    void addManualPercentagePoints(int value);
    void addReservePercentagePoints(int value);

    void emitDetailTextChanged(const QString &text);
    // The text goes out as a detail line and, without its line breaks, becomes the label.
    void emitLabelAndDetailTextChanged(const QString &text);
    void emitDownloadStatus(const QString &status);

private:
    explicit ProgressCoordinator(QObject *parent);

    class Private;
    std::unique_ptr<Private> d;
};

} // namespace Pakmor

#endif // KW_INSTALLER_CORE_PROGRESSCOORDINATOR_H
