// Builds payload files for the tests with the library's own data-block writer, so a fixture
// is byte for byte what the product writes: resource images made by "rcc -binary", stored
// operations, components with embedded archives and the trailer, optionally after some bytes
// standing for the executable. Also the degenerate files of the maintenance tool and its bundle
// layout.
#ifndef KW_TESTS_COMMON_PAYLOADBUILDER_H
#define KW_TESTS_COMMON_PAYLOADBUILDER_H

#include "installer/payload/binarycontent.h"
#include "installer/payload/componentindex.h"

#include <QByteArray>
#include <QMap>
#include <QPair>
#include <QSharedPointer>
#include <QString>
#include <QUrl>
#include <QVector>

class QIODevice;

namespace Pakforge {
class Archive;
}

namespace KwTest {

class PayloadBuilder
{
public:
    // A compiled resource image holding files (path inside the resource -> content). Fails
    // the calling test (returns empty) when rcc is missing or refuses.
    static QByteArray resourceImage(const QMap<QString, QByteArray> &files,
                                    const QStringList &rccOptions = QStringList());

    // Resource images are written in the order they are added.
    void addResource(const QByteArray &image);
    // A resource image with config.xml (and further files) under "installer-config/", where
    // the engine looks for its configuration once the payload is registered. False when the
    // image could not be made. rccOptions as for resourceImage() ("-no-compress" keeps the
    // text readable in the payload, for a test that damages it there).
    bool addConfig(const QByteArray &configXml,
                   const QMap<QString, QByteArray> &moreFiles = QMap<QString, QByteArray>(),
                   const QStringList &rccOptions = QStringList());
    void addOperation(const QString &name, const QString &xml);
    void addArchive(const QByteArray &component, const QByteArray &name, const QByteArray &data);
    void addArchive(const QByteArray &component, const QSharedPointer<Pakforge::Archive> &archive);
    // An index entry for a component without archives.
    void addComponent(const QByteArray &component);

    void setMagicMarker(qint64 marker) { m_marker = marker; }
    void setMagicCookie(quint64 cookie) { m_cookie = cookie; }
    // Bytes written before the payload (the executable part of an application file).
    void setPrefix(const QByteArray &prefix) { m_prefix = prefix; }

    // Writes prefix and payload at the device's position; throws Pakmor::Error.
    void write(QIODevice *out) const;
    QByteArray data() const;
    bool writeFile(const QString &path) const;

    // The maintenance bundle's minimal installer.dat: six int64, 48 bytes.
    static QByteArray minimalInstallerDat();
    // A maintenance tool's data file ("<name>.dat") that records no operation.
    static QByteArray emptyMaintenanceData();

private:
    QByteArray m_prefix;
    QVector<QByteArray> m_resources;
    QVector<QPair<QString, QString>> m_operations;
    Pakforge::ComponentIndex m_index;
    qint64 m_marker = Pakmor::BinaryContent::MagicInstallerMarker;
    quint64 m_cookie = Pakmor::BinaryContent::MagicCookie;
};

// Creates "<dir>/<name>.app/Contents/Resources/installer.dat" with the given bytes and the
// empty folder "<dir>/<name>.app/Contents/MacOS/", where the caller places the program;
// returns the path of installer.dat.
QString createBundle(const QString &dir, const QString &name, const QByteArray &installerDat);

// An installer bundle of the program at runner (the demo's unattended runner, as the
// benchmarks use it): createBundle() with a payload whose config.xml names the product, its
// maintenance tool "maintain" and the repository at url, and a copy of runner as the bundle's
// program. Returns that program's path, or an empty text.
QString createRunnerBundle(const QString &dir, const QString &name, const QUrl &url,
                           const QString &runner);

// Overwrites the 8 bytes at pos (negative: counted back from the end) with value.
void patchInt64(QByteArray *data, qint64 pos, qint64 value);

} // namespace KwTest

#endif // KW_TESTS_COMMON_PAYLOADBUILDER_H
