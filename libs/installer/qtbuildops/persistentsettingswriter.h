// ProjectExplorer::PersistentSettingsWriter writes the IDE's XML settings files in the layout
// that PersistentSettingsReader reads: a document type line naming the file's kind, the root
// "lumidesk" and one "data" entry per key in ascending key order. Lists (string lists
// included) become "valuelist", maps "valuemap" with each child's "key", anything else a
// "value" with its Qt type name and QVariant::toString() text.
//
// The IDE reads these files as they are written, so a half-written file would cost the user
// every tool chain or Qt version in it: save() writes to a temporary file beside the target
// and renames it over the target only when every byte is on the disk. A replaced file keeps its
// permissions, and where root writes, it never takes the place of another user's file: the
// save fails instead (Pakmor::replaceFileContent()). Values only accumulate: a second save()
// writes every key given so far.
#ifndef KW_INSTALLER_QTBUILDOPS_PERSISTENTSETTINGSWRITER_H
#define KW_INSTALLER_QTBUILDOPS_PERSISTENTSETTINGSWRITER_H

#include <QString>
#include <QVariant>

#include <memory>

namespace ProjectExplorer {

class PersistentSettingsWriter
{
    Q_DISABLE_COPY(PersistentSettingsWriter)

public:
    PersistentSettingsWriter();
    ~PersistentSettingsWriter();

    // Replaces an earlier value of the same key.
    void saveValue(const QString &key, const QVariant &value);

    // Writes every stored key to fileName with the document type docType. The folder must
    // exist. False when the file could not be written completely; the file is then as it
    // was and errorString() says why.
    bool save(const QString &fileName, const QString &docType);
    QString errorString() const;

private:
    class Private;
    std::unique_ptr<Private> d;
};

} // namespace ProjectExplorer

#endif // KW_INSTALLER_QTBUILDOPS_PERSISTENTSETTINGSWRITER_H
