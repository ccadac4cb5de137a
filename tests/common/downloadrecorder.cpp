/*
 * Records a FileDownloader's signals as short strings in events, in the order they arrive. Every
 * handler except the speed one goes through one helper that also clears m_afterSpeed, so a status
 * text is tagged "tick-status:" only when it comes directly after a speed event. The canceled,
 * completed and aborted signals set m_ended, which waitForEnd() polls from the event loop.
 * outcome() later drops the periodic and progress entries from events.
 */
#include "common/downloadrecorder.h"

#include "updater/downloads/filedownloader.h"

#include <QAuthenticator>
#include <QTest>
#include <QTimer>

using VexoUpdater::FileDownloader;

namespace KwTest {

DownloadRecorder::DownloadRecorder(FileDownloader *downloader)
    : QObject(downloader)
    , m_downloader(downloader)
{
    // Clears m_afterSpeed, so any event other than speed ends the speed timer's tick.
    auto add = [this](const QString &event) {
        events.append(event);
        m_afterSpeed = false;
    };
    connect(downloader, &FileDownloader::downloadStarted, this,
            [add] { add(QStringLiteral("started")); });
    connect(downloader, &FileDownloader::downloadCanceled, this, [this, add] {
        add(QStringLiteral("canceled"));
        m_ended = true;
    });
    connect(downloader, QOverload<double>::of(&FileDownloader::downloadProgress), this,
            [add](double p) { add(QStringLiteral("progress:%1").arg(p)); });
    connect(downloader, &FileDownloader::estimatedDownloadTime, this,
            [add](int s) { add(QStringLiteral("time:%1").arg(s)); });
    // Bypasses add so that m_afterSpeed stays set. For example, "speed:2048" then a status "x"
    // records "tick-status:x", while a status after "counts:3/9" records "status:x".
    connect(downloader, &FileDownloader::downloadSpeed, this, [this](qint64 speed) {
        events.append(QStringLiteral("speed:%1").arg(speed));
        m_afterSpeed = true;
    });
    connect(downloader, &FileDownloader::downloadStatus, this, [this, add](const QString &text) {
        add((m_afterSpeed ? QStringLiteral("tick-status:") : QStringLiteral("status:")) + text);
    });
    connect(downloader, QOverload<qint64, qint64>::of(&FileDownloader::downloadProgress), this,
            [add](qint64 r, qint64 t) { add(QStringLiteral("counts:%1/%2").arg(r).arg(t)); });
    connect(downloader, &FileDownloader::authenticatorChanged, this,
            [add](const QAuthenticator &a) { add(QStringLiteral("credentials:") + a.user()); });
    connect(downloader, &FileDownloader::downloadCompleted, this, [this, add] {
        add(QStringLiteral("completed"));
        m_ended = true;
    });
    connect(downloader, &FileDownloader::downloadAborted, this, [this, add](const QString &text) {
        add(QStringLiteral("aborted:") + text);
        m_ended = true;
    });
}

bool DownloadRecorder::waitForEnd(int timeoutMs)
{
    // qWaitFor processes events until the flag is set and returns false if the timeout passes
    // first.
    return QTest::qWaitFor([this] { return m_ended; }, timeoutMs);
}

bool DownloadRecorder::downloadRepeatedly(int timeoutMs)
{
    // A zero-interval timer fires on each pass of the event loop, so download() is called again
    // and again while the download runs.
    QTimer again;
    connect(&again, &QTimer::timeout, m_downloader, &FileDownloader::download);
    again.start(0);
    m_downloader->download();
    const bool ended = waitForEnd(timeoutMs);
    // The timer is still running here, so calls made just after the end are also exercised. It
    // stops when it goes out of scope on return.
    QTest::qWait(100);
    return ended;
}

QStringList DownloadRecorder::outcome() const
{
    QStringList result;
    for (const QString &event : events) {
        // Keeps only started, canceled, status, credentials, completed and aborted entries, in
        // their recorded order.
        if (event.startsWith(QLatin1String("speed:"))
            || event.startsWith(QLatin1String("tick-status:"))
            || event.startsWith(QLatin1String("counts:"))
            || event.startsWith(QLatin1String("time:"))
            || event.startsWith(QLatin1String("progress:"))) {
            continue;
        }
        result.append(event);
    }
    return result;
}

} // namespace KwTest
