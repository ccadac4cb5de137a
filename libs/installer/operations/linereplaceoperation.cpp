/*
 * Rewrites a text file through rewriteTextFile(), which reads it, hands the stream to the lambda
 * and writes the returned text back, telling which phase failed. Undo leaves the file as it is.
 */
#include "installer/operations/linereplaceoperation.h"

#include "installer/operations/filerewrite.h"
#include "installer/operations/operationhelpers.h"
#include "updater/files/fileaccess.h"

#include <QDebug>
#include <QTextStream>

namespace Pakmor {

LineReplaceOperation::LineReplaceOperation()
{
    setName(QStringLiteral("LineReplace"));
}

void LineReplaceOperation::backup() { }

bool LineReplaceOperation::performOperation()
{
    if (!checkArgumentCount(this, 3,
                            tr("Invalid arguments in %0: %1 arguments given, exactly 3 expected.")))
        return false;
    const QStringList args = arguments();

    const QString fileName = args.at(0);
    const QString prefix = args.at(1);
    const QString replacement = args.at(2);

    QString error;
    const RewriteFailure failure = rewriteTextFile(
        fileName, QIODevice::ReadOnly | QIODevice::Text,
        [&](QTextStream &in) {
            QString result;
            while (!in.atEnd()) {
                const QString line = in.readLine();
                // The line is trimmed at both ends before the test: with prefix "Exec=", "
                // Exec=/old" is replaced, while "Exec" is kept; an empty prefix matches every
                // line.
                result += line.trimmed().startsWith(prefix) ? replacement : line;
                // Every line gets a '\n', so a file without a final line end gains one.
                result += QLatin1Char('\n');
            }
            return result;
        },
        &error);
    // The detail goes only to the log; the error names the file and the phase.
    if (failure == RewriteFailure::Read) {
        qWarning().noquote() << "Could not read" << fileName << ":" << error;
        setError(UserDefinedError, QObject::tr("Failed to open %1 for reading.").arg(fileName));
        return false;
    }
    if (failure == RewriteFailure::Write) {
        qWarning().noquote() << "Could not replace lines in" << fileName << ":" << error;
        setError(UserDefinedError, QObject::tr("Failed to open %1 for writing.").arg(fileName));
        return false;
    }
    return true;
}

bool LineReplaceOperation::undoOperation()
{
    return true;
}

bool LineReplaceOperation::testOperation()
{
    return true;
}

VexoUpdater::UpdateOperation *LineReplaceOperation::clone() const
{
    return new LineReplaceOperation();
}

} // namespace Pakmor
