// SettingsDialog lets the user change the network settings of a run before the package data is
// fetched: the proxy mode with optional manual HTTP and FTP proxies, and the default, temporary
// and user defined repositories with their Use flag, credentials and URL. A repository can be
// tested on the spot; the test waits for its answer in a nested event loop with the tabs and
// the dialog's buttons disabled, so the window keeps painting but nothing can change under it.
// In the repository list every column but the address fits its contents; the address takes
// the width left, and one longer than that is elided with the whole address in its tool tip.
//
// Each group lists its repositories in the order of their addresses: the order in which they
// decide which of them a package's version comes from (Pakmor::Settings::repositoriesInOrder()).
//
// The dialog only reads the engine's settings. OK emits networkSettingsChanged() with the new
// settings when they differ from the engine's, and whoever opened the dialog applies them;
// Cancel (or closing the dialog) leaves everything as it was. OK takes only what the list shows
// taken: an address still in its editor is handed in first, and one the editor refuses keeps
// the dialog open with its box, however OK was pressed; a row left without an address is
// dropped when it holds nothing else, and otherwise keeps the dialog open with a box that says
// so, the row made current.
#ifndef KW_SETUPHOST_SETTINGSDIALOG_H
#define KW_SETUPHOST_SETTINGSDIALOG_H

#include "installer/config/repository.h"
#include "installer/config/settings.h"

#include <QDialog>
#include <QSet>

#include <memory>

class QTreeWidgetItem;

namespace Pakmor {
class PackageManagerCore;
}

class SettingsDialog : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY(SettingsDialog)

public:
    explicit SettingsDialog(Pakmor::PackageManagerCore *core, QWidget *parent = nullptr);
    ~SettingsDialog() override;

Q_SIGNALS:
    // Carries the three repository sets, the replacement flag, the proxy type and, for manual
    // proxies, the two proxies; nothing else of the settings.
    void networkSettingsChanged(const Pakmor::Settings &settings);

public Q_SLOTS:
    void accept() override;
    // A test that still runs is canceled: a closed dialog asks nothing more.
    void reject() override;

private Q_SLOTS:
    void addRepository();
    void testRepository();
    void updatePasswords();
    void removeRepository();
    void useTmpRepositoriesOnly(bool use);
    void currentRepositoryChanged(QTreeWidgetItem *current, QTreeWidgetItem *previous);

private:
    void setupRepositoriesTreeWidget();
    void insertRepositories(const QSet<Pakmor::Repository> &repos, QTreeWidgetItem *rootItem);

    class Private;
    std::unique_ptr<Private> d;
};

#endif // KW_SETUPHOST_SETTINGSDIALOG_H
