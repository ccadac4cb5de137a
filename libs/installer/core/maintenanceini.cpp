/*
 * Builds a MaintenanceIni from the INI file's bytes. The plain reader turns the bytes into a map
 * of values, using readRepository for each stored repository. read() then picks out the variables
 * and the default repositories, and warns once for each key it could not read.
 */
#include "installer/core/maintenanceini.h"

#include "updater/common/plainini.h"

#include <QDataStream>
#include <QDebug>
#include <QVariant>

namespace Pakmor {

namespace {

// Reads one Repository from the stream the plain reader hands over and wraps it in a variant, so
// that the repository list below can recognise the entry by its metatype.
QVariant readRepository(QDataStream &stream)
{
    Repository repository;
    stream >> repository;
    return QVariant::fromValue(repository);
}

} // namespace

MaintenanceIni MaintenanceIni::read(const QByteArray &data)
{
    // Stored under its full name, and under the short one by older writers.
    static const VexoUpdater::PlainUserTypeReaders readers {
        { QByteArrayLiteral("Pakmor::Repository"), readRepository },
        { QByteArrayLiteral("Repository"), readRepository },
    };
    // Registration must come before reading, so that qMetaTypeId<Repository>() below matches the
    // type of the variants that readRepository built.
    Repository::registerMetaType();

    MaintenanceIni ini;
    const QVariantMap values = VexoUpdater::readPlainIniValues(data, readers, &ini.damagedKeys);
    for (const QString &key : qAsConst(ini.damagedKeys)) {
        qWarning().noquote() << QStringLiteral("The maintenance configuration's value \"%1\" is "
                                               "damaged or of a type that is not read: it is "
                                               "ignored.")
                                    .arg(key);
    }

    const QVariantHash variables = values.value(QLatin1String(VariablesKey)).toHash();
    for (auto it = variables.cbegin(); it != variables.cend(); ++it)
        ini.variables.insert(it.key(), it.value().toString());

    const QVariantList repositories = values.value(QLatin1String(DefaultRepositoriesKey)).toList();
    for (const QVariant &repository : repositories) {
        // An entry of any other type, such as a plain text, is dropped without a warning.
        if (repository.userType() == qMetaTypeId<Repository>())
            ini.defaultRepositories.insert(repository.value<Repository>());
    }
    return ini;
}

} // namespace Pakmor
