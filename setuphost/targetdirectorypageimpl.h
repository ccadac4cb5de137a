// TargetDirectoryPageImpl: the installer's folder page (id 0x2000) with the shell's checks of
// the chosen folder in place of the wizard page's own. What is wrong with the path itself
// (empty, relative, a character the installation cannot live with) shows in red under the
// page's text while the user types, and Next stays disabled. What is wrong with the place
// (the root or home directory or a folder that holds it, a file or a link in the way, a
// non-ASCII path) is refused with an error box when Next is pressed; a folder that already holds
// anything, hidden entries included (a file manager's own files aside), perhaps an earlier
// installation, needs a Yes, as the maintenance tool wipes the whole folder when it removes
// the installation; the question names the product of an earlier installation there. A folder
// that holds another product's installation is refused whatever "RemoveTargetDir" says: its
// records would be taken over (Pakmor::otherInstallationProblem(), which the installation run
// asks too). The rules for the folder are Pakmor::isProtectedFolder() and holdsUserEntries(),
// which the wizard's page and the removal follow too. With "RemoveTargetDir" false nothing is
// removed later, so Next asks nothing.
//
// The boxes go through the message-box handler with stable identifiers ("NonAsciiTarget",
// "ForbiddenTargetDirectory", "WrongTargetDirectory", "OtherInstallationInTarget",
// "OverwriteTargetDirectory"), so that a control script can answer them.
#ifndef KW_SETUPHOST_TARGETDIRECTORYPAGEIMPL_H
#define KW_SETUPHOST_TARGETDIRECTORYPAGEIMPL_H

#include "installer/wizard/targetdirectorypage.h"

#include <memory>

class TargetDirectoryPageImpl : public Pakmor::TargetDirectoryPage
{
    Q_OBJECT
    Q_DISABLE_COPY(TargetDirectoryPageImpl)

public:
    explicit TargetDirectoryPageImpl(Pakmor::PackageManagerCore *core);
    ~TargetDirectoryPageImpl() override;

    // Shows targetDirWarning() under the page's text; complete when there is none.
    bool isComplete() const override;
    // What is wrong with the path as typed; empty when nothing is.
    QString targetDirWarning() const;
    bool validatePage() override;
    // Why the last Next did not go on (the box's text, or what is in the way), else the
    // warning; empty when neither refuses.
    QString refusalReason() const override;

private:
    // An error box; always false. reason: what the run's end says, the text when empty.
    bool failWithError(const QString &identifier, const QString &text,
                       const QString &reason = QString());
    // A Yes/No warning box; whether the answer was Yes.
    bool askQuestion(const QString &identifier, const QString &text);
    void repaintNextPage();

    class Private;
    std::unique_ptr<Private> d;
};

#endif // KW_SETUPHOST_TARGETDIRECTORYPAGEIMPL_H
