// Environment variables that installation steps set for the programs the installer starts,
// without touching the installer's own environment. One instance per process.
#ifndef KW_UPDATER_SYSTEM_ENVIRONMENT_H
#define KW_UPDATER_SYSTEM_ENVIRONMENT_H

#include <QHash>
#include <QProcessEnvironment>
#include <QString>

class QProcess;

namespace VexoUpdater {

class Environment
{
    Q_DISABLE_COPY(Environment)

public:
    static Environment &instance();

    // Replaces an earlier value of the same name; values are never removed.
    void setTemporaryValue(const QString &key, const QString &value);

    // The temporary value, else the value in the installer's own environment, else
    // defaultValue.
    QString value(const QString &key, const QString &defaultValue = QString()) const;

    // A copy of environment with every temporary value on top.
    QProcessEnvironment applyTo(const QProcessEnvironment &environment) const;

    // Puts the temporary values on top of what the process will run with: its own environment
    // when one was set, else the inherited one.
    void applyTo(QProcess *process);

private:
    Environment() = default;

    QHash<QString, QString> m_tempValues;
};

} // namespace VexoUpdater

#endif // KW_UPDATER_SYSTEM_ENVIRONMENT_H
