// The payload reader on a damaged application file or maintenance data file: the layout, the
// stored operations, the component index with its archives, and the resource images that are
// registered with Qt. The first byte chooses the file: even, the input is the application
// file; odd, the application file is the maintenance tool's 48-byte installer.dat and the
// input is the data file beside it.
#include "fuzz/fuzzcommon.h"

#include "installer/payload/binarycontent.h"
#include "installer/payload/errors.h"
#include "installer/payload/payloadarchive.h"
#include "common/payloadbuilder.h"
#include "updater/operations/updateoperation.h"

#include <QDirIterator>
#include <QFile>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const bool dataFile = data[0] & 1;
    const QByteArray payload = KwFuzz::bytes(data + 1, size - 1);
    const QString dir = KwFuzz::scratchDir();
    QString path;
    if (dataFile) {
        path = dir + QStringLiteral("/maintenancetool");
        KwFuzz::writeFile(path, KwTest::PayloadBuilder::minimalInstallerDat());
        KwFuzz::writeFile(path + QStringLiteral(".dat"), payload);
    } else {
        // No "installer.dat" ever lies beside this one.
        path = dir + QStringLiteral("/installer");
        KwFuzz::writeFile(path, payload);
    }

    try {
        Pakmor::BinaryContent content = Pakmor::BinaryContent::readAndRegisterFromBinary(path);
        qDeleteAll(content.performedOperations());

        const auto components = content.componentIndex().components();
        for (const Pakforge::Component &component : components) {
            for (const QSharedPointer<Pakforge::Archive> &archive : component.archives()) {
                if (archive->open(QIODevice::ReadOnly)) {
                    archive->readAll();
                    archive->close();
                }
            }
        }

        // Qt reads the registered images through their own offsets.
        QDirIterator it(QStringLiteral(":/metadata"), QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            if (file.open(QIODevice::ReadOnly))
                file.readAll();
        }
    } catch (const Pakmor::Error &) { }
    return 0;
}
