// Pakmor::PerformInstallationForm: the widgets of the page on which a run happens, and what
// feeds them. setupUi() builds them into the page: the overall progress bar, the current step,
// the download status, a button that shows or hides the details, and the details log. While a
// run lasts, startUpdateProgress() polls the progress coordinator every 30 ms; the bar and the
// step are never updated per progress event, which can come thousands of times a second.
//
// Not a widget itself: it lives as a child object of the page and builds into it. The widgets
// belong to the page they were built into.
#ifndef KW_INSTALLER_WIZARD_PERFORMINSTALLATIONFORM_H
#define KW_INSTALLER_WIZARD_PERFORMINSTALLATIONFORM_H

#include <QObject>
#include <QString>

#include <memory>

class QWidget;

namespace Pakmor {

class PerformInstallationForm : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(PerformInstallationForm)

public:
    explicit PerformInstallationForm(QObject *parent = nullptr);
    ~PerformInstallationForm() override;

    // Builds the widgets and layouts into widget, once.
    void setupUi(QWidget *widget);

    // Shows or hides the details button.
    void setDetailsWidgetVisible(bool visible);
    // The state at the start of a run: the log hidden, the button enabled to show it.
    void enableDetails();
    // Whether the user has the log shown.
    bool isShowingDetails() const;
    void setDetailsButtonEnabled(bool enable);
    // The log's last line, at its left edge.
    void scrollDetailsToTheEnd();

    // The polling runs from the run's start to its end; each of both updates once more.
    void startUpdateProgress();
    void stopUpdateProgress();

Q_SIGNALS:
    void showDetailsChanged();

public Q_SLOTS:
    void appendProgressDetails(const QString &details);
    void updateProgress();
    void toggleDetails();
    void clearDetailsBrowser();
    void onDownloadStatusChanged(const QString &status);

private:
    class Private;
    std::unique_ptr<Private> d;
};

} // namespace Pakmor

#endif // KW_INSTALLER_WIZARD_PERFORMINSTALLATIONFORM_H
