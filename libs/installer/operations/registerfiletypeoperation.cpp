/*
 * Perform and undo both fail with the text from unsupportedText(); test passes and backup keeps
 * nothing, so clone() needs only a fresh object.
 */
#include "installer/operations/registerfiletypeoperation.h"

#include <QObject>

namespace Pakmor {

namespace {

// Translated on each call, so the translators installed at the time of the failure apply.
QString unsupportedText()
{
    return QObject::tr("Registering file types in only supported on Windows.");
}

} // namespace

RegisterFileTypeOperation::RegisterFileTypeOperation()
{
    setName(QStringLiteral("RegisterFileType"));
}

void RegisterFileTypeOperation::backup() { }

bool RegisterFileTypeOperation::performOperation()
{
    setError(UserDefinedError, unsupportedText());
    return false;
}

bool RegisterFileTypeOperation::undoOperation()
{
    setErrorString(unsupportedText());
    return false;
}

bool RegisterFileTypeOperation::testOperation()
{
    return true;
}

Operation *RegisterFileTypeOperation::clone() const
{
    return new RegisterFileTypeOperation();
}

} // namespace Pakmor
