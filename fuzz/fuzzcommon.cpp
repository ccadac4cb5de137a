/*
 * Implements the shared setup and helpers that fuzzcommon.h declares. LLVMFuzzerInitialize runs
 * once before the first input: it silences Qt's messages unless asked not to, creates the
 * process's application object, creates the scratch folder, and registers an exit handler that
 * removes that folder again. scratchDir, writeInput and the targets all work inside that folder,
 * so nothing here may run before initialization. Writing a file and creating the folder end
 * through fail instead of returning an error, so a broken setup shows as a crash rather than as an
 * empty run.
 */
#include "fuzz/fuzzcommon.h"

#include "updater/records/application.h"
#include "common/memoryconfig.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace KwFuzz {

namespace {

// Set only by LLVMFuzzerInitialize and reset by the exit handler; scratchDir dereferences it, so
// it must not be called outside that span.
std::unique_ptr<QTemporaryDir> sScratch;

void quietHandler(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    // Qt aborts after a fatal message itself; it still has to be seen.
    if (type == QtFatalMsg)
        std::fprintf(stderr, "%s\n", qPrintable(message));
}

} // namespace

} // namespace KwFuzz

// Defined again, as true, by a target that shows windows.
extern "C" __attribute__((weak)) bool kwFuzzUsesWidgets = false;

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    using namespace KwFuzz;
    // qEnvironmentVariableIntValue gives 0 for an unset or non-numeric variable, so only a nonzero
    // number keeps Qt's own output.
    if (qEnvironmentVariableIntValue("KW_FUZZ_VERBOSE") == 0)
        qInstallMessageHandler(quietHandler);
    if (kwFuzzUsesWidgets) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        // Never deleted, so the object lives through every input of the process.
        new QApplication(*argc, *argv);
    } else {
        new QCoreApplication(*argc, *argv);
    }
    sScratch.reset(new QTemporaryDir(QDir::tempPath() + QStringLiteral("/kw-fuzz-XXXXXX")));
    if (!sScratch->isValid())
        fail(QStringLiteral("cannot create a scratch folder"));
    // removeTree restores owner permissions on each folder before listing it, so folders an input
    // left unreadable are removed as well.
    std::atexit([] {
        if (sScratch) {
            removeTree(sScratch->path());
            sScratch.reset();
        }
    });
    return 0;
}

namespace KwFuzz {

QString scratchDir()
{
    return sScratch->path();
}

void writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    // A short write counts as a failure just as a failed open does.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(data) != data.size())
        fail(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
}

QString writeInput(const QString &name, const uint8_t *data, size_t size)
{
    const QString path = scratchDir() + QLatin1Char('/') + name;
    writeFile(path, bytes(data, size));
    return path;
}

VexoUpdater::Application *application()
{
    // Created on the first call and never freed; every later call returns the same object and the
    // same in-memory settings.
    static VexoUpdater::Application *application
        = new VexoUpdater::Application(new KwTest::MemoryConfig);
    return application;
}

void removeTree(const QString &path)
{
    const QFileInfo root(path);
    // A dangling link does not exist for QFileInfo but must still be removed, hence the second
    // test.
    if (!root.exists() && !root.isSymLink())
        return;
    if (root.isDir() && !root.isSymLink()) {
        // Read, write and execute are needed to list the folder and delete its entries; each level
        // of the recursion restores them before descending.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QDirIterator it(path,
                        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        while (it.hasNext())
            removeTree(it.next());
        QDir().rmdir(path);
    } else {
        QFile::remove(path);
    }
}

void fail(const QString &what)
{
    std::fprintf(stderr, "==kw-fuzz== %s\n", qPrintable(what));
    // abort raises SIGABRT, which libFuzzer treats as a crash, so it keeps the input that caused
    // it.
    std::abort();
}

} // namespace KwFuzz
