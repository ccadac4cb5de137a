#include "installer/core/messageboxhandler.h"
#include "common/testutils.h"

#include <QtTest>

using KwTest::StandardErrorCapture;
using Pakmor::MessageBoxHandler;

// Without a graphical user interface every box answers with its default button, even when
// automatic answers are set, and nobody sees it: its question and that answer go to standard
// error, where the log of an unattended run keeps them.
class tst_MessageBoxHandlerNoGui : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void defaultButtons()
    {
        QVERIFY(!MessageBoxHandler::currentBestSuitParent());
        QVERIFY(MessageBoxHandler::answersWithDefaultButton());
        MessageBoxHandler::instance()->setAutomaticAnswer("retry", QMessageBox::Cancel);
        MessageBoxHandler::instance()->hideInLog("s3cret");
        StandardErrorCapture err;
        QTest::ignoreMessage(QtDebugMsg,
                             "created critical message box installationError: "
                             "'Error', failed: No space left on device");
        QCOMPARE(MessageBoxHandler::critical(nullptr, "installationError", "Error",
                                             "failed: No space left on device"),
                 QMessageBox::NoButton);
        QTest::ignoreMessage(QtDebugMsg,
                             "created warning message box retry: 'Installer Error', x\n"
                             "key ********");
        QCOMPARE(MessageBoxHandler::warning(nullptr, "retry", "Installer Error", "x\nkey s3cret",
                                            QMessageBox::Retry | QMessageBox::Ignore,
                                            QMessageBox::Retry),
                 QMessageBox::Retry);
        QCOMPARE(err.text(),
                 QByteArray("Error (installationError, answered nothing without a user): "
                            "failed: No space left on device\n"
                            "Installer Error (retry, answered Retry without a user): x\n"
                            "key ********\n"));
    }
};

QTEST_GUILESS_MAIN(tst_MessageBoxHandlerNoGui)
#include "tst_messageboxhandlernogui.moc"
