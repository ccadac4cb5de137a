// Pakmor::Updater: the update check ("--checkupdates") that another program runs to learn
// whether this installation has updates. It reads the payload of the running maintenance
// tool, builds an engine in updater mode, fetches the repositories and prints the available
// updates as a small XML document on standard output; nothing else goes there unless the
// verbose flag is on.
#ifndef KW_SETUPHOST_UPDATER_H
#define KW_SETUPHOST_UPDATER_H

#include <QList>
#include <QObject>
#include <QString>

namespace Pakmor {

class Component;
class PackageManagerCore;

class Updater : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(Updater)

public:
    // Runs Pakmor::init().
    Updater();

    void setVerbose(bool verbose);

    // True when updates were found and printed. A payload that cannot be read throws
    // Pakmor::Error.
    bool checkForUpdates();
    // A request to end (an interrupt): the fetch stops, or does not begin.
    void cancel();
    // Whether cancel() stopped the check before it had its answer.
    bool wasCanceled() const { return m_canceled && !m_answered; }

    // <updates> with one <update name="" version="" size=""/> per component, in list order,
    // from the values "DisplayName", "Version" and "UncompressedSize", in that order of
    // attributes; four blanks indent, no XML declaration, one line end at the end.
    static QString updatesDocument(const QList<Component *> &components);

private:
    PackageManagerCore *m_core = nullptr;
    bool m_canceled = false;
    bool m_answered = false;
};

} // namespace Pakmor

#endif // KW_SETUPHOST_UPDATER_H
