#include "installer/core/messageboxhandler.h"

#include <QtTest>

using Pakmor::MessageBoxHandler;

// Without a graphical user interface every box answers with its default button, even when
// automatic answers are set.
class tst_MessageBoxHandlerNoGui : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void defaultButtons()
    {
        QVERIFY(!MessageBoxHandler::currentBestSuitParent());
        MessageBoxHandler::instance()->setAutomaticAnswer("retry", QMessageBox::Cancel);
        QTest::ignoreMessage(QtDebugMsg,
                             "created critical message box installationError: "
                             "'Error', failed");
        QCOMPARE(MessageBoxHandler::critical(nullptr, "installationError", "Error", "failed"),
                 QMessageBox::NoButton);
        QCOMPARE(MessageBoxHandler::warning(nullptr, "retry", "Installer Error", "x",
                                            QMessageBox::Retry | QMessageBox::Ignore,
                                            QMessageBox::Retry),
                 QMessageBox::Retry);
    }
};

QTEST_GUILESS_MAIN(tst_MessageBoxHandlerNoGui)
#include "tst_messageboxhandlernogui.moc"
