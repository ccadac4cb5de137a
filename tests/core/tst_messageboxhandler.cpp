/*
 * Tests the process-wide MessageBoxHandler singleton. Under an answer policy (AskUser, AutoAccept
 * or AutoReject) a set of buttons is reduced to one answer without a box being shown. An automatic
 * answer set for one box id overrides that policy. Strings passed to hideInLog are masked in the
 * debug line each box logs. The tests also cover when an answer counts as given by nobody, what a
 * box that is really shown offers, and what the script binding exposes. Because the handler is
 * shared, cleanup() puts the AskUser policy back after each function; nothing here clears
 * automatic answers or hidden strings once they are set.
 */
#include "installer/core/messageboxhandler.h"

#include <QApplication>
#include <QPushButton>
#include <QScriptEngine>
#include <QTimer>
#include <QtTest>

using Pakmor::MessageBoxHandler;

// These declarations let QTest::addColumn and QFETCH carry the enum and flag types through the
// data table of autoReply.
Q_DECLARE_METATYPE(QMessageBox::StandardButtons)
Q_DECLARE_METATYPE(QMessageBox::StandardButton)
Q_DECLARE_METATYPE(MessageBoxHandler::DefaultAction)

class tst_MessageBoxHandler : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup();
    void autoReply_data();
    void autoReply();
    void automaticAnswerWinsOverDefaultAction();
    void answeredByNobody();
    void shownBox();
    void scriptSide();
};

// QtTest calls this after every test function, so a policy set by one function does not reach the
// next. shownBox needs AskUser to get a real box instead of a computed answer.
void tst_MessageBoxHandler::cleanup()
{
    MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::AskUser);
}

void tst_MessageBoxHandler::autoReply_data()
{
    // Each row gives the policy, the buttons offered and the single button the handler must return
    // for them.
    QTest::addColumn<MessageBoxHandler::DefaultAction>("action");
    QTest::addColumn<QMessageBox::StandardButtons>("buttons");
    QTest::addColumn<QMessageBox::StandardButton>("answer");
    // Under AutoAccept this set yields Retry, and under AutoReject it yields Cancel. Ignore is
    // never picked by a policy; only an automatic answer chooses it (see
    // automaticAnswerWinsOverDefaultAction).
    const QMessageBox::StandardButtons retry
        = QMessageBox::Retry | QMessageBox::Ignore | QMessageBox::Cancel;
    QTest::newRow("accept retry") << MessageBoxHandler::AutoAccept << retry << QMessageBox::Retry;
    QTest::newRow("reject retry") << MessageBoxHandler::AutoReject << retry << QMessageBox::Cancel;
    QTest::newRow("accept ok") << MessageBoxHandler::AutoAccept
                               << QMessageBox::StandardButtons(QMessageBox::Ok) << QMessageBox::Ok;
    // When Ok is the only button, a rejection still answers Ok because there is no rejecting
    // button to pick.
    QTest::newRow("reject ok") << MessageBoxHandler::AutoReject
                               << QMessageBox::StandardButtons(QMessageBox::Ok) << QMessageBox::Ok;
    QTest::newRow("accept yes/no") << MessageBoxHandler::AutoAccept
                                   << (QMessageBox::Yes | QMessageBox::No) << QMessageBox::Yes;
    QTest::newRow("reject yes/no")
        << MessageBoxHandler::AutoReject << (QMessageBox::Yes | QMessageBox::No) << QMessageBox::No;
    // An empty button set answers NoButton under any policy; that is the value 0 that scripts see.
    QTest::newRow("no buttons") << MessageBoxHandler::AutoAccept << QMessageBox::StandardButtons()
                                << QMessageBox::NoButton;
}

void tst_MessageBoxHandler::autoReply()
{
    QFETCH(MessageBoxHandler::DefaultAction, action);
    QFETCH(QMessageBox::StandardButtons, buttons);
    QFETCH(QMessageBox::StandardButton, answer);
    MessageBoxHandler::instance()->setDefaultAction(action);
    // Each box the handler creates logs one debug line of the form "created <kind> message box
    // <id>: '<title>', <text>". ignoreMessage silences it and also fails the test if the line
    // never comes.
    QTest::ignoreMessage(QtDebugMsg, "created warning message box someQuestion: 'Title', Text");
    // A null parent is fine here: the policy answers, and no box appears that would need a parent.
    QCOMPARE(MessageBoxHandler::warning(nullptr, "someQuestion", "Title", "Text", buttons), answer);
}

void tst_MessageBoxHandler::automaticAnswerWinsOverDefaultAction()
{
    MessageBoxHandler *handler = MessageBoxHandler::instance();
    handler->setDefaultAction(MessageBoxHandler::AutoAccept);
    // AutoAccept would pick Retry, and Retry is also passed as the default button, yet the
    // automatic answer Ignore for this id wins over both.
    handler->setAutomaticAnswer("installationErrorWithRetry", QMessageBox::Ignore);
    QCOMPARE(
        MessageBoxHandler::warning(nullptr, "installationErrorWithRetry", "Installer Error", "x",
                                   QMessageBox::Retry | QMessageBox::Ignore | QMessageBox::Cancel,
                                   QMessageBox::Retry),
        QMessageBox::Ignore);
    // A second automatic answer for the same id replaces the first one.
    handler->setAutomaticAnswer("installationErrorWithRetry", QMessageBox::Cancel);
    // Each occurrence of a hidden string becomes eight asterisks in the log, whatever its own
    // length: the six characters of s3cr3t turn into "********".
    handler->hideInLog("s3cr3t");
    QTest::ignoreMessage(QtDebugMsg,
                         "created critical message box installationErrorWithRetry: "
                         "'t', run setuphost --startserver 30001 ******** now");
    // critical() is called here without a button list, and it still returns the automatic answer
    // Cancel set for this id.
    QCOMPARE(MessageBoxHandler::critical(nullptr, "installationErrorWithRetry", "t",
                                         "run setuphost --startserver 30001 s3cr3t now"),
             QMessageBox::Cancel);
}

// Rejected because nobody can see the box: that answer is nobody's, unless somebody chose it
// (an automatic answer for the box, or an answer policy set afterwards).
void tst_MessageBoxHandler::answeredByNobody()
{
    MessageBoxHandler *handler = MessageBoxHandler::instance();
    // After cleanup the policy is AskUser, so a box would be answered by a person and counts as
    // nobody's answer in no case.
    QVERIFY(!handler->answeredByNobody("unseenBox"));
    // This sets the AutoReject policy and also marks its rejections as given by nobody, as the
    // next two checks show.
    handler->rejectForAbsentUser();
    QCOMPARE(handler->defaultAction(), MessageBoxHandler::AutoReject);
    QVERIFY(handler->answeredByNobody("unseenBox"));
    handler->setAutomaticAnswer("answeredBox", QMessageBox::Cancel);
    // A box with an automatic answer is answered by that choice, even while the absent-user
    // rejection is in force.
    QVERIFY(!handler->answeredByNobody("answeredBox"));
    // Setting AutoReject directly clears the absent-user mark, so the same rejection now counts as
    // chosen by someone.
    handler->setDefaultAction(MessageBoxHandler::AutoReject);
    QVERIFY(!handler->rejectsForAbsentUser());
    QVERIFY(!handler->answeredByNobody("unseenBox"));
}

void tst_MessageBoxHandler::shownBox()
{
    // Asked for real: the Yes button (accept role) is the default, the click is the answer.
    QString defaultText;
    int buttonCount = 0;
    // Looks for the box until it is up, however long that takes.
    QTimer clicker;
    // question() blocks in its own modal event loop. This timer fires inside that loop and polls
    // for the box, because no call returns before the box is answered.
    connect(&clicker, &QTimer::timeout, this, [&]() {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        // The timer is stopped before clicking so that the box is answered only once, even if a
        // later tick still sees a closing box.
        clicker.stop();
        buttonCount = box->buttons().size();
        if (box->defaultButton())
            defaultText = box->defaultButton()->text();
        // Clicking No ends the modal loop, and that button becomes the return value of question().
        box->button(QMessageBox::No)->click();
    });
    clicker.start(50);
    // After 30 seconds, any modal widget still open is closed, so that a box the clicker never
    // found cannot hang the run.
    QTimer::singleShot(30000, this, []() { // never leave a box open forever
        if (QWidget *w = QApplication::activeModalWidget())
            w->close();
    });
    QCOMPARE(MessageBoxHandler::question(nullptr, "realQuestion", "Question", "Go on?"),
             QMessageBox::No);
    // question() with no button argument offers exactly two buttons here: Yes and No.
    QCOMPARE(buttonCount, 2);
    // The expected text comes from a fresh QMessageBox's own Yes button, so the check holds
    // whatever the locale or style translates it to.
    QCOMPARE(defaultText, QMessageBox().addButton(QMessageBox::Yes)->text());
}

void tst_MessageBoxHandler::scriptSide()
{
    QScriptEngine engine;
    // This registers a global QMessageBox object in the engine; its button values and the
    // question/critical calls are what the checks below use.
    Pakmor::registerMessageBox(&engine);
    // The button values are plain script numbers, so a script's | gives the same flags as the C++
    // operator.
    QCOMPARE(engine.evaluate("QMessageBox.Ok | QMessageBox.Cancel").toInt32(),
             int(QMessageBox::Ok | QMessageBox::Cancel));
    QCOMPARE(engine.evaluate("QMessageBox.Retry").toInt32(), int(QMessageBox::Retry));
    QCOMPARE(engine.evaluate("QMessageBox.NoButton").toInt32(), 0);

    MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::AutoAccept);
    // The value 0x4000 is Yes in Qt's StandardButton enum. Under AutoAccept, a question from a
    // script is accepted and comes back as that raw number.
    QCOMPARE(engine.evaluate("QMessageBox.question('q', 'Title', 'Text')").toInt32(), 0x4000);
    // With Ok and Cancel offered, AutoAccept picks Ok.
    QCOMPARE(engine
                 .evaluate("QMessageBox.critical('c', 'Title', 'Text', "
                           "QMessageBox.Ok | QMessageBox.Cancel)")
                 .toInt32(),
             int(QMessageBox::Ok));
    MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::AutoReject);
    // The value 0x10000 is No in Qt's StandardButton enum: the rejecting answer to the same
    // question.
    QCOMPARE(engine.evaluate("QMessageBox.question('q', 'Title', 'Text')").toInt32(), 0x10000);

    // A script cannot destroy the handler that the rest of the process uses.
    engine.evaluate("QMessageBox.deleteLater()");
    // Pending deferred deletions are delivered now, so a deletion the script scheduled would
    // already have taken effect before the next call.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The call still answers No under the AutoReject policy set before, so the handler that
    // answers is the same one as before.
    QCOMPARE(engine.evaluate("QMessageBox.question('q', 'Title', 'Text')").toInt32(), 0x10000);
}

// QTEST_MAIN creates a QApplication here, which the real box in shownBox needs.
QTEST_MAIN(tst_MessageBoxHandler)
#include "tst_messageboxhandler.moc"
