// "CreateLocalRepository" (payload file, base folder): turns the installer's own payload into a
// repository laid out like one on a server, in "<base folder>/repository/": the metadata tree
// registered under ":/metadata/" (Updates.xml and a folder per component, whose files are packed
// into "<version>meta.7z") and the component archives embedded in the payload file. Every file
// put there is recorded in "files" (newest first) and the topmost created folder in
// "createddir", so that an undo in a later run removes exactly those; "local-repo" receives the
// repository path on success.
#ifndef KW_INSTALLER_OPERATIONS_CREATELOCALREPOSITORYOPERATION_H
#define KW_INSTALLER_OPERATIONS_CREATELOCALREPOSITORYOPERATION_H

#include "installer/operations/operationhelpers.h"

#include <QObject>
#include <QStringList>

class QFile;

namespace Pakmor {

class CreateLocalRepositoryOperation;

// Keeps the list of written files of one perform or undo step. However the step ends, even by an
// exception, its destruction reports the step complete and stores the list in "files", so that a
// failed perform still leaves the undo everything it wrote.
class AutoHelper
{
public:
    explicit AutoHelper(CreateLocalRepositoryOperation *op);
    ~AutoHelper();
    AutoHelper(const AutoHelper &) = delete;
    AutoHelper &operator=(const AutoHelper &) = delete;

    QStringList files;

private:
    CreateLocalRepositoryOperation *m_op;
};

namespace Static {
// Opens the file (its name set) for writing through FileAccess; throws Pakmor::Error.
void openRepositoryFile(QFile *file);
// Removes the files and links of the folder at path (not its folders); throws.
void removeFilesIn(const QString &path);
// Removes the folder at path with all it holds, when one is there; throws.
void removeTreeAt(const QString &path);
// Sets rw-r--r-- on every file below path; throws Pakmor::Error.
void fixPermissions(const QString &path);
// Packs folder into folder + "/<version>meta.7z", deleting the packed files of folder itself
// (subfolders stay); returns the archive's path. Throws.
QString createArchive(const QString &repoPath, const QString &folder, const QString &version,
                      AutoHelper *helper);
// Removes path with all it holds and forgets the recorded files below it. Throws.
void removeDirectory(const QString &path, AutoHelper *helper);
} // namespace Static

class CreateLocalRepositoryOperation : public QObject, public Operation
{
    Q_OBJECT

public:
    CreateLocalRepositoryOperation();

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    Operation *clone() const override;

Q_SIGNALS:
    void progressChanged(double progress);
    void outputTextChanged(const QString &progress);

private:
    friend class AutoHelper;
    void performSteps(AutoHelper *helper);
};

} // namespace Pakmor

#endif // KW_INSTALLER_OPERATIONS_CREATELOCALREPOSITORYOPERATION_H
