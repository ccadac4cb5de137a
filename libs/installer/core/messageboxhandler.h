// Pakmor::MessageBoxHandler: the single path for every question and error shown to the user.
// Each request is addressed by a stable identifier and logged; it is answered without a
// window when there is no graphical user interface, when an automatic answer is set for the
// identifier, or when a default action (accept or reject all) is active. Unattended runs rely
// on that. A box answered without a window is also written to standard error with its answer,
// so that the log of an unattended run (a build machine's) says what was asked and why the run
// ended. Scripts see the same object as the global "QMessageBox".
//
// A box answered by nobody is not a person's choice: where no person can see a box and the
// caller stands in with a rejection (rejectForAbsentUser()), or there is no window at all, a
// Cancel that stops a step is the step's failure, not a cancel (answeredByNobody()).
#ifndef KW_INSTALLER_CORE_MESSAGEBOXHANDLER_H
#define KW_INSTALLER_CORE_MESSAGEBOXHANDLER_H

#include <QHash>
#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QScriptable>
#include <QScriptValue>

class QScriptEngine;

namespace Pakmor {

QScriptValue registerMessageBox(QScriptEngine *engine);

class MessageBoxHandler : public QObject, public QScriptable
{
    Q_OBJECT

public:
    enum DefaultAction { AskUser, AutoAccept, AutoReject };

    // How often a caller lets a failed step be retried on a Retry that nobody gave (an
    // automatic answer, a default action, or no window at all) before it gives up: an
    // unattended run must end, not repeat a lasting failure forever.
    static const int MaxAutomaticRetries = 3;
    Q_ENUM(DefaultAction)

    enum MessageType { CriticalType, InformationType, QuestionType, WarningType };
    Q_ENUM(MessageType)

    static MessageBoxHandler *instance();
    static QWidget *currentBestSuitParent();

    static QMessageBox::StandardButton
    critical(QWidget *parent, const QString &identifier, const QString &title, const QString &text,
             QMessageBox::StandardButtons buttons = QMessageBox::Ok,
             QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
    static QMessageBox::StandardButton
    information(QWidget *parent, const QString &identifier, const QString &title,
                const QString &text, QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
    static QMessageBox::StandardButton
    question(QWidget *parent, const QString &identifier, const QString &title, const QString &text,
             QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::No,
             QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
    static QMessageBox::StandardButton
    warning(QWidget *parent, const QString &identifier, const QString &title, const QString &text,
            QMessageBox::StandardButtons buttons = QMessageBox::Ok,
            QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);

    void setAutomaticAnswer(const QString &identifier, QMessageBox::StandardButton answer);

    // Texts that a box may have to show (the helper's key in a command to run by hand) but
    // that must never reach the installation log: the log line shows "********" instead. An
    // address's password never reaches the log or standard error either: every address in a
    // box's title and text is written there without it.
    void hideInLog(const QString &secret);
    // Somebody's answer policy (a script's autoAcceptMessageBoxes(), ...); it ends a
    // rejectForAbsentUser().
    void setDefaultAction(DefaultAction defaultAction);
    // No person can see a box (a platform that shows no window) and nobody chose an answer
    // policy: every box without an automatic answer is rejected, on nobody's behalf.
    void rejectForAbsentUser();
    bool rejectsForAbsentUser() const { return m_absentUser; }
    // Whether a box of this identifier would be answered without asking anybody: no graphical
    // user interface, an automatic answer, or a default action.
    bool answersWithoutUser(const QString &identifier) const;
    // Whether no box can be shown at all (no graphical user interface): every box then returns
    // its default button, which nobody chose. A run that such an answer ends has failed; it
    // was not canceled.
    static bool answersWithDefaultButton();
    // Whether the windows of this process are seen by nobody: a platform that draws them
    // nowhere (offscreen, minimal). A box shown there waits for ever.
    static bool showsNoWindows();
    // Whether the answer to a box of this identifier is nobody's: no graphical user interface,
    // or rejectForAbsentUser() and no automatic answer for it. A run that such an answer
    // stops has failed.
    bool answeredByNobody(const QString &identifier) const;
    // What a window shows without a box where nobody may see it (why a page refuses Next):
    // to standard error in one piece, with the texts hidden in the log masked, as a box
    // answered without a user is.
    void reportUnseen(const QString &text) const;
    DefaultAction defaultAction() const { return m_defaultAction; }

    // The script side: answers come back as Qt's button values.
    Q_INVOKABLE int critical(const QString &identifier, const QString &title, const QString &text,
                             int buttons = QMessageBox::Ok, int button = QMessageBox::NoButton);
    Q_INVOKABLE int information(const QString &identifier, const QString &title,
                                const QString &text, int buttons = QMessageBox::Ok,
                                int button = QMessageBox::NoButton);
    Q_INVOKABLE int question(const QString &identifier, const QString &title, const QString &text,
                             int buttons = QMessageBox::Yes | QMessageBox::No,
                             int button = QMessageBox::NoButton);
    Q_INVOKABLE int warning(const QString &identifier, const QString &title, const QString &text,
                            int buttons = QMessageBox::Ok, int button = QMessageBox::NoButton);

public Q_SLOTS:
    // Scripts see this slot; the process-wide handler is kept alive regardless, so that
    // instance() never hands out a deleted object and automatic answers stay in force.
    void deleteLater();

private:
    explicit MessageBoxHandler(QObject *parent);

    QMessageBox::StandardButton showMessageBox(MessageType type, QWidget *parent,
                                               const QString &identifier, const QString &title,
                                               const QString &text,
                                               QMessageBox::StandardButtons buttons,
                                               QMessageBox::StandardButton defaultButton);
    QMessageBox::StandardButton autoReply(QMessageBox::StandardButtons buttons) const;

    QString maskedForLog(QString text) const;

    DefaultAction m_defaultAction = AskUser;
    bool m_absentUser = false;
    QList<QMessageBox::StandardButton> m_buttonOrder;
    QHash<QString, QMessageBox::StandardButton> m_automaticAnswers;
    QStringList m_hiddenInLog;
};

} // namespace Pakmor

#endif // KW_INSTALLER_CORE_MESSAGEBOXHANDLER_H
