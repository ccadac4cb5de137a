// DownloadRecorder records every signal of a downloader, in order, as short strings:
// "started", "canceled", "progress:<fraction>", "time:<s>", "speed:<bytes/s>",
// "tick-status:<line>" (the status line of a speed-timer tick), "status:<text>",
// "counts:<received>/<total>", "credentials:<user>", "completed", "aborted:<text>".
#ifndef KW_TESTS_COMMON_DOWNLOADRECORDER_H
#define KW_TESTS_COMMON_DOWNLOADRECORDER_H

#include <QObject>
#include <QStringList>

namespace VexoUpdater {
class FileDownloader;
}

namespace KwTest {

class DownloadRecorder : public QObject
{
public:
    explicit DownloadRecorder(VexoUpdater::FileDownloader *downloader);

    // Runs the event loop until the download completed, failed or was canceled.
    bool waitForEnd(int timeoutMs = 30000);
    // Calls download() on every pass of the event loop until a while after the end, to show
    // that a running or verified download is not started again; returns whether it ended.
    bool downloadRepeatedly(int timeoutMs = 30000);
    bool hasEnded() const { return m_ended; }

    QStringList events;
    // The events without the periodic ones of the speed timer and without progress notices.
    QStringList outcome() const;

private:
    VexoUpdater::FileDownloader *m_downloader;
    bool m_ended = false;
    bool m_afterSpeed = false;
};

} // namespace KwTest

#endif // KW_TESTS_COMMON_DOWNLOADRECORDER_H
