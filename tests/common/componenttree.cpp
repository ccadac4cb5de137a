/*
 * Builds a component tree in a package manager core from lines of the form
 * name|flags|size|dependencies|description. Each line creates a component and sets its values and
 * state from the fields. The component is then hung under the component named by the part before
 * its last dot, if that one came earlier, or else added as a root or updater component. At the end
 * the core is told its new list of top components.
 */
#include "common/componenttree.h"

#include "installer/components/component.h"
#include "installer/core/packagemanagercore.h"

#include <QHash>

namespace KwTest {

void addComponentTree(Pakmor::PackageManagerCore *core, const QStringList &lines)
{
    QHash<QString, Pakmor::Component *> byName;
    for (const QString &line : lines) {
        const QStringList fields = line.split(QLatin1Char('|'));
        const QString name = fields.value(0);
        // Flags are letters: i installed, c checked, f forced, u updater component. Missing fields
        // read as empty, and the size reads as "0".
        const QString flags = fields.value(1);
        auto *component = new Pakmor::Component(core);
        component->setValue(QStringLiteral("Name"), name);
        component->setValue(QStringLiteral("DisplayName"), name);
        component->setValue(QStringLiteral("Version"), QStringLiteral("1.0"));
        component->setValue(QStringLiteral("UncompressedSize"),
                            fields.value(2, QStringLiteral("0")));
        component->setValue(QStringLiteral("Dependencies"), fields.value(3));
        component->setValue(QStringLiteral("Description"), fields.value(4));
        if (flags.contains(QLatin1Char('i')))
            component->setInstalled();
        else
            component->setUninstalled();
        component->setCheckState(flags.contains(QLatin1Char('c')) ? Qt::Checked : Qt::Unchecked);
        // A forced component ends up checked, disabled and not checkable, whatever the c flag
        // says.
        if (flags.contains(QLatin1Char('f'))) {
            component->setValue(QStringLiteral("ForcedInstallation"), QStringLiteral("true"));
            component->setEnabled(false);
            component->setCheckable(false);
            component->setCheckState(Qt::Checked);
        }
        byName.insert(name, component);

        // Updater components stay in a flat list and never take a parent. They are already in
        // byName, so later lines can still hang under them.
        if (flags.contains(QLatin1Char('u'))) {
            core->appendUpdaterComponent(component);
            continue;
        }
        // For "sdk.tools.qt" the parent looked up is "sdk.tools", which must come in an earlier
        // line, or the component becomes a root. A name starting with a dot gives dot 0 and also
        // becomes a root.
        const int dot = name.lastIndexOf(QLatin1Char('.'));
        if (Pakmor::Component *parent = dot > 0 ? byName.value(name.left(dot)) : nullptr)
            parent->appendComponent(component);
        else
            core->appendRootComponent(component);
    }
    // The core's signal is emitted from here with the updater components when the core is an
    // updater, and with the root components otherwise.
    Q_EMIT core->setRootComponents(core->isUpdater() ? core->updaterComponents()
                                                     : core->rootComponents());
}

} // namespace KwTest
