#include "setuphost/operationrunner.h"

#include "setuphost/init.h"
#include "setuphost/payloadlocation.h"

#include "installer/core/packagemanagercore.h"
#include "installer/payload/binarycontent.h"
#include "installer/payload/errors.h"
#include "installer/payload/verbosewriter.h"
#include "updater/operations/updateoperation.h"
#include "updater/operations/updateoperationfactory.h"

#include <QMetaObject>
#include <QObject>
#include <QVariant>

#include <iostream>

namespace {

// Prints what an operation reports while it runs, one line per text.
class OutputHandler : public QObject
{
    Q_OBJECT

public Q_SLOTS:
    void drawItToCommandLine(const QString &outPut)
    {
        std::cout << outPut.toLocal8Bit().constData() << std::endl;
    }
};

} // namespace

namespace Pakmor {

OperationRunner::OperationRunner()
{
    Pakmor::init();
}

OperationRunner::~OperationRunner() = default;

void OperationRunner::setVerbose(bool verbose)
{
    Pakmor::setVerbose(verbose);
}

bool OperationRunner::init()
{
    try {
        BinaryContent content = BinaryContent::readAndRegisterFromBinary(ownPayloadPath());
        m_core = std::make_unique<PackageManagerCore>(content.magicMarker(),
                                                      content.performedOperations());
    } catch (const Error &error) {
        std::cerr << error.message().toLocal8Bit().constData() << std::endl;
        return false;
    } catch (...) {
        return false;
    }
    return true;
}

int OperationRunner::runOperation(const QStringList &arguments)
{
    if (!init()) {
        qDebug("Could not init the package manager core - without this not all operations are "
               "working as expected.");
    }

    const QString runFlag = QStringLiteral("--runoperation");
    const QString undoFlag = QStringLiteral("--undooperation");
    const bool perform = arguments.contains(runFlag);
    const bool undo = arguments.contains(undoFlag);
    if (perform == undo) {
        std::cerr << "wrong arguments are used, cannot run this operation";
        std::cerr.flush();
        return 1;
    }

    QStringList operationArguments
        = arguments.mid(arguments.indexOf(perform ? runFlag : undoFlag) + 1);
    const QString name = operationArguments.value(0);
    if (!operationArguments.isEmpty())
        operationArguments.removeFirst();

    try {
        // Lives until the process ends: an operation may have left work behind that still
        // refers to it (a started process, a thread).
        VexoUpdater::UpdateOperation *const operation
            = VexoUpdater::UpdateOperationFactory::instance().create(name);
        if (!operation) {
            std::cerr << "Can not find the operation: " << name.toLocal8Bit().constData()
                      << std::endl;
            return 1;
        }

        OutputHandler myOutPutObject;
        QObject *const operationObject = dynamic_cast<QObject *>(operation);
        if (operationObject) {
            const QByteArray signal
                = QMetaObject::normalizedSignature("outputTextChanged(QString)");
            if (operationObject->metaObject()->indexOfSignal(signal) > -1) {
                QObject::connect(operationObject, SIGNAL(outputTextChanged(QString)),
                                 &myOutPutObject, SLOT(drawItToCommandLine(QString)));
            }
        }

        operation->setValue(QLatin1String("installer"), QVariant::fromValue(m_core.get()));
        operation->setArguments(operationArguments);
        if (undo) {
            // Nothing recorded what an earlier perform created, so the undo takes back what
            // the arguments name (as a complete removal does), not a recorded part of it:
            // "Mkdir <folder>" removes that folder when it is empty.
            operation->setValue(QLatin1String("uninstall-only"), true);
        }

        if (m_canceled)
            return 1;
        // The step may have changed something, whatever its outcome: the log tells what.
        if (m_core)
            m_core->setStepsReached();
        m_running = operationObject;
        const bool success = perform ? operation->performOperation() : operation->undoOperation();
        m_running = nullptr;
        m_succeeded = success;

        std::cout << "========================================" << std::endl;
        if (success) {
            std::cout << "Operation was successfully performed." << std::endl;
            return 0;
        }
        std::cerr << "There was a problem while performing the operation: "
                  << operation->errorString().toLocal8Bit().constData() << std::endl;
        return 1;
    } catch (const Error &error) {
        std::cerr << error.message().toLocal8Bit().constData() << std::endl;
        return 1;
    } catch (...) {
        std::cerr << "Caught unknown exception" << std::endl;
        return 1;
    }
}

void OperationRunner::cancel()
{
    m_canceled = true;
    if (m_running
        && m_running->metaObject()->indexOfSlot(
               QMetaObject::normalizedSignature("cancelOperation()").constData())
            >= 0) {
        QMetaObject::invokeMethod(m_running, "cancelOperation");
    }
}

} // namespace Pakmor

#include "operationrunner.moc"
