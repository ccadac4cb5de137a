#include "updater/system/environment.h"

#include <QProcess>

namespace VexoUpdater {

Environment &Environment::instance()
{
    static Environment environment;
    return environment;
}

void Environment::setTemporaryValue(const QString &key, const QString &value)
{
    m_tempValues.insert(key, value);
}

QString Environment::value(const QString &key, const QString &defaultValue) const
{
    const auto it = m_tempValues.constFind(key);
    if (it != m_tempValues.constEnd())
        return it.value();
    return QProcessEnvironment::systemEnvironment().value(key, defaultValue);
}

QProcessEnvironment Environment::applyTo(const QProcessEnvironment &environment) const
{
    QProcessEnvironment result = environment;
    for (auto it = m_tempValues.constBegin(); it != m_tempValues.constEnd(); ++it)
        result.insert(it.key(), it.value());
    return result;
}

void Environment::applyTo(QProcess *process)
{
    if (m_tempValues.isEmpty())
        return; // an unset environment keeps inheriting the installer's
    // A process without an environment of its own would otherwise start with the overrides
    // alone: no PATH, no HOME, and ordinary programs fail to run.
    QProcessEnvironment environment = process->processEnvironment();
    if (environment.isEmpty())
        environment = QProcessEnvironment::systemEnvironment();
    process->setProcessEnvironment(applyTo(environment));
}

} // namespace VexoUpdater
