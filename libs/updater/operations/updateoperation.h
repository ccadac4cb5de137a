// VexoUpdater::UpdateOperation is the base of every undoable installation step. It holds the
// operation's name, arguments and named values (the memory a step keeps for its undo), the
// last error, and the files whose deletion had to be postponed. Performed operations are
// stored as their name beside the XML form that toXml() writes and fromXml() reads back; write
// that form as text with documentText() (xmlrecordutils.h), which gives the same text in every
// run. Every argument and value reads back as it was set, also one holding a character XML
// cannot carry (a control character in a file name) or one the DOM drops (a text of blanks,
// Unicode spaces among them): such a text is stored escaped. A value whose string form does not
// give it back byte for byte (a byte array that is no UTF-8 text) is stored as data-stream
// text, marked as such.
#ifndef KW_UPDATER_OPERATIONS_UPDATEOPERATION_H
#define KW_UPDATER_OPERATIONS_UPDATEOPERATION_H

#include <QCoreApplication>
#include <QDomDocument>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>

namespace VexoUpdater {

class Application;

class UpdateOperation
{
    Q_DISABLE_COPY(UpdateOperation)
    Q_DECLARE_TR_FUNCTIONS(UpdateOperation)

public:
    enum Error { NoError = 0, InvalidArguments = 1, UserDefinedError = 128 };

    virtual ~UpdateOperation();

    virtual void backup() = 0;
    virtual bool performOperation() = 0;
    virtual bool undoOperation() = 0;
    virtual bool testOperation() = 0;
    virtual UpdateOperation *clone() const = 0;

    virtual QDomDocument toXml() const;
    // Reads the form toXml() writes without a DOM where it can, which the DOM reading below
    // gives the same result for: a subclass that reads more overrides both.
    virtual bool fromXml(const QString &xml);
    virtual bool fromXml(const QDomDocument &doc);

    QString name() const;
    void setName(const QString &name);
    QString operationCommand() const;

    QStringList arguments() const;
    void setArguments(const QStringList &args);

    int error() const;
    QString errorString() const;
    // A null text keeps the previous error text.
    void setError(int error, const QString &errorString = QString());
    void setErrorString(const QString &errorString);

    QVariant value(const QString &name) const;
    void setValue(const QString &name, const QVariant &value);
    // Whether value, set as a value of an operation, reads back from the stored form as it is
    // (the same type, the same data): a value of a type that is not read back (plainvariant.h)
    // does not.
    static bool readsBackExactly(const QVariant &value);
    bool hasValue(const QString &name) const;
    void clearValue(const QString &name);

    Application *application() const;
    void setApplication(Application *application);

    // Empties the arguments and forgets the application object; name, values and the last
    // error stay.
    void clear();

    QStringList filesForDelayedDeletion() const;
    void registerForDelayedDeletion(const QStringList &files);

    // Deletes the file, or, when that fails, moves it aside under a fresh hidden name in its
    // own folder and postpones its deletion to the next start of its installation. False only when
    // the file can be neither removed nor moved; errorString then receives the reason. A folder
    // at its name is neither: it stays, noted as left (FileAccess::noteLeft()), and the call
    // fails.
    bool deleteFileNowOrLater(const QString &file, QString *errorString = nullptr);

protected:
    UpdateOperation();

    // What perform moved to path ("SimpleMoveFile", "Move"), kept among the values so that the
    // undo knows it again: a link by the text it holds, anything else by its owner.
    void keepMovedEntry(const QString &path);
    // Why what lies at path now is not what keepMovedEntry() kept, so that the undo moves it
    // nowhere, least of all back to source: a link put in the place of the file moved there, or
    // a file of another user, which whoever may rename in path's folder can put there. Empty
    // when it is what was moved, and for a step stored before it kept anything.
    QString notTheMovedEntry(const QString &path, const QString &source) const;

private:
    class Private;
    std::unique_ptr<Private> d;
};

} // namespace VexoUpdater

#endif // KW_UPDATER_OPERATIONS_UPDATEOPERATION_H
