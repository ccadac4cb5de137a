// Pakforge::BinaryFormatEngine: serves one "installer://" name (the component directory
// "installer://%1/" or the archive "installer://%1/%2") from a snapshot of a component
// index, so that QFile, QFileInfo and QDir read embedded and downloaded archives like files.
// The name space is read-only.
#ifndef KW_INSTALLER_PAYLOAD_BINARYFORMATENGINE_H
#define KW_INSTALLER_PAYLOAD_BINARYFORMATENGINE_H

#include "installer/payload/componentindex.h"

#include <QtCore/private/qabstractfileengine_p.h>

#include <memory>

namespace Pakforge {

class BinaryFormatEngine : public QAbstractFileEngine
{
public:
    BinaryFormatEngine(const ComponentIndex &index, const QString &fileName);
    ~BinaryFormatEngine() override;

    // Splits an "installer://" name into its component and archive parts; returns whether
    // the name has an archive part. The prefix's letter case is not examined.
    static bool parseFileName(const QString &fileName, QString *component, QString *archive);

    bool open(QIODevice::OpenMode mode) override;
    bool close() override;
    qint64 size() const override;
    qint64 pos() const override;
    bool seek(qint64 offset) override;
    qint64 read(char *data, qint64 maxlen) override;
    bool copy(const QString &newName) override;

    QStringList entryList(QDir::Filters filters, const QStringList &nameFilters) const override;
    Iterator *beginEntryList(QDir::Filters filters, const QStringList &nameFilters) override;
    FileFlags fileFlags(FileFlags type = FileInfoAll) const override;
    QString fileName(FileName file = DefaultName) const override;
    void setFileName(const QString &file) override;

private:
    class Private;
    std::unique_ptr<Private> d;
};

} // namespace Pakforge

#endif // KW_INSTALLER_PAYLOAD_BINARYFORMATENGINE_H
