// ProjectExplorer::PersistentSettingsReader reads one of the IDE's XML settings files
// (toolChains.xml, qtversion.xml): a root "lumidesk" holding one "data" entry per key, each a
// "variable" with the key and one value element ("value", "valuelist" or "valuemap", nested to
// any depth). The IDE writes these files itself, so the reader accepts what it finds: unknown
// elements are skipped or read as invalid values and never make a load fail; only a file that
// cannot be opened, is not well-formed or has another root element does.
#ifndef KW_INSTALLER_QTBUILDOPS_PERSISTENTSETTINGSREADER_H
#define KW_INSTALLER_QTBUILDOPS_PERSISTENTSETTINGSREADER_H

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <memory>

namespace ProjectExplorer {

class PersistentSettingsReader
{
    Q_DISABLE_COPY(PersistentSettingsReader)

public:
    PersistentSettingsReader();
    ~PersistentSettingsReader();

    // Replaces the values with those of fileName. False (and no values) when the file cannot
    // be opened or parsed or its root is not "lumidesk"; the document type is not compared.
    bool load(const QString &fileName);

    // An invalid QVariant for a key that is not there.
    QVariant restoreValue(const QString &key) const;
    QVariantMap restoreValues() const;

private:
    class Private;
    std::unique_ptr<Private> d;
};

} // namespace ProjectExplorer

#endif // KW_INSTALLER_QTBUILDOPS_PERSISTENTSETTINGSREADER_H
