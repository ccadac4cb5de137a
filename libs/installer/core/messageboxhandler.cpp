/*
 * Routes every message box through one process-wide handler. The static and the script-invokable
 * critical, information, question and warning all end in showMessageBox. It masks the hidden
 * texts, logs the request, and then does one of two things. It either answers without a window and
 * reports that answer to standard error, or it builds and runs a modal QMessageBox.
 * setDefaultAction fills the button order that autoReply walks, and rejectForAbsentUser switches
 * to rejecting and marks the answers as nobody's. registerMessageBox gives scripts this same
 * instance, together with the button values, as their global "QMessageBox".
 */
#include "installer/core/messageboxhandler.h"

#include "installer/core/scriptobjects.h"
#include "updater/common/urltext.h"

#include <QApplication>
#include <QDebug>
#include <QDialogButtonBox>
#include <QMetaEnum>
#include <QPointer>
#include <QPushButton>
#include <QScriptEngine>

#include <cstdio>

namespace Pakmor {

namespace {

// The buttons in order of preference for AutoAccept: accepting ones first, rejecting ones last.
// AutoReject walks this list backwards. So a Yes|No box gets Yes under AutoAccept and No under
// AutoReject, and Ok|Cancel gets Ok or Cancel. A button that is not listed here is never chosen
// automatically.
const QList<QMessageBox::StandardButton> &acceptOrder()
{
    static const QList<QMessageBox::StandardButton> order {
        QMessageBox::YesToAll,        QMessageBox::Yes,     QMessageBox::Ok,
        QMessageBox::Apply,           QMessageBox::SaveAll, QMessageBox::Save,
        QMessageBox::Retry,           QMessageBox::Ignore,  QMessageBox::Help,
        QMessageBox::RestoreDefaults, QMessageBox::Reset,   QMessageBox::Open,
        QMessageBox::Cancel,          QMessageBox::Close,   QMessageBox::Abort,
        QMessageBox::Discard,         QMessageBox::No,      QMessageBox::NoToAll
    };
    return order;
}

// Used only for the debug line. "unknown" covers a value outside the enum, such as one cast from a
// script's integer.
const char *typeName(MessageBoxHandler::MessageType type)
{
    switch (type) {
    case MessageBoxHandler::CriticalType:
        return "critical";
    case MessageBoxHandler::InformationType:
        return "information";
    case MessageBoxHandler::QuestionType:
        return "question";
    case MessageBoxHandler::WarningType:
        return "warning";
    }
    return "unknown";
}

// Only a QApplication can show widgets. A bare QCoreApplication or QGuiApplication, or no
// application object at all, counts as having no graphical user interface.
bool hasGui()
{
    return qobject_cast<QApplication *>(QCoreApplication::instance()) != nullptr;
}

// The enumerator is looked up once. A value that has no single key, such as a combination of
// buttons, is written as its decimal number.
QString buttonName(QMessageBox::StandardButton button)
{
    static const QMetaEnum names = QMessageBox::staticMetaObject.enumerator(
        QMessageBox::staticMetaObject.indexOfEnumerator("StandardButtons"));
    const char *name = names.valueToKey(button);
    return name ? QString::fromLatin1(name) : QString::number(button);
}

// In one piece, however many lines the text has: other output must not come between them.
void writeToStandardError(const QString &text)
{
    // The text is encoded in the local 8-bit encoding for the console and flushed at once, so that
    // it is out even if the process ends right after the answer.
    const QByteArray bytes = (text + QLatin1Char('\n')).toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

// Nobody sees the box: its question and the answer given in the user's stead go to standard
// error.
void reportUnattended(const QString &identifier, const QString &title, const QString &text,
                      QMessageBox::StandardButton answer)
{
    // A line reads like "Title (identifier, answered Yes without a user): text". NoButton is shown
    // as "nothing" rather than as a button name.
    writeToStandardError(
        QString::fromLatin1("%1 (%2, answered %3 without a user): %4")
            .arg(title, identifier,
                 answer == QMessageBox::NoButton ? QStringLiteral("nothing") : buttonName(answer),
                 text));
}

} // namespace

// Every engine gets the same handler object. Each button's numeric value becomes a property of it,
// so that a script can write QMessageBox.Yes | QMessageBox.No and pass the result as the buttons
// argument.
QScriptValue registerMessageBox(QScriptEngine *engine)
{
    QScriptValue box = wrapForScript(engine, MessageBoxHandler::instance());
    static const struct
    {
        const char *name;
        int value;
    } buttons[] = {
        { "Ok", QMessageBox::Ok },
        { "Open", QMessageBox::Open },
        { "Save", QMessageBox::Save },
        { "Cancel", QMessageBox::Cancel },
        { "Close", QMessageBox::Close },
        { "Discard", QMessageBox::Discard },
        { "Apply", QMessageBox::Apply },
        { "Reset", QMessageBox::Reset },
        { "RestoreDefaults", QMessageBox::RestoreDefaults },
        { "Help", QMessageBox::Help },
        { "SaveAll", QMessageBox::SaveAll },
        { "Yes", QMessageBox::Yes },
        { "YesToAll", QMessageBox::YesToAll },
        { "No", QMessageBox::No },
        { "NoToAll", QMessageBox::NoToAll },
        { "Abort", QMessageBox::Abort },
        { "Retry", QMessageBox::Retry },
        { "Ignore", QMessageBox::Ignore },
        { "NoButton", QMessageBox::NoButton },
    };
    for (const auto &b : buttons)
        box.setProperty(QLatin1String(b.name), engine->newVariant(b.value));
    engine->globalObject().setProperty(QLatin1String("QMessageBox"), box);
    return box;
}

MessageBoxHandler::MessageBoxHandler(QObject *parent)
    : QObject(parent)
{ }

MessageBoxHandler *MessageBoxHandler::instance()
{
    // Created lazily and parented to the application object, so it is deleted along with that
    // object. The QPointer turns null if the handler is deleted, and the next call then makes a
    // new handler, which has no automatic answers.
    static QPointer<MessageBoxHandler> handler;
    if (!handler)
        handler = new MessageBoxHandler(QCoreApplication::instance());
    return handler;
}

QWidget *MessageBoxHandler::currentBestSuitParent()
{
    if (!hasGui())
        return nullptr;
    // An open modal dialog comes first, so that the box stacks above it. Otherwise the active
    // window is used, which is null when the application is not active.
    if (QWidget *modal = QApplication::activeModalWidget())
        return modal;
    return QApplication::activeWindow();
}

void MessageBoxHandler::deleteLater()
{
    // Comparing with instance() keeps a handler that is not the process-wide one deletable in the
    // usual way.
    if (this == instance()) {
        // Every script engine and the whole engine hold this object: deleting it would leave
        // their "QMessageBox" dangling and drop the automatic answers of an unattended run.
        qWarning() << "Ignoring deleteLater() on the process-wide message-box handler.";
        return;
    }
    QObject::deleteLater();
}

void MessageBoxHandler::setAutomaticAnswer(const QString &identifier,
                                           QMessageBox::StandardButton answer)
{
    // A later call for the same identifier replaces the earlier answer. The answer is returned as
    // given, even when the box does not offer that button.
    m_automaticAnswers.insert(identifier, answer);
}

void MessageBoxHandler::hideInLog(const QString &secret)
{
    // An empty text would match at every position of the log line, so it is skipped. A duplicate
    // is skipped so that each secret is replaced only once.
    if (!secret.isEmpty() && !m_hiddenInLog.contains(secret))
        m_hiddenInLog.append(secret);
}

void MessageBoxHandler::setDefaultAction(DefaultAction defaultAction)
{
    // This is cleared before the early return, so that any call, even one that repeats the current
    // action, ends an absent-user rejection.
    m_absentUser = false;
    if (m_defaultAction == defaultAction)
        return;
    m_defaultAction = defaultAction;
    // AskUser leaves the order empty. autoReply then has nothing to choose, and answers NoButton
    // for a box that carries no automatic answer.
    m_buttonOrder.clear();
    if (defaultAction == AutoAccept) {
        m_buttonOrder = acceptOrder();
    } else if (defaultAction == AutoReject) {
        for (auto it = acceptOrder().crbegin(); it != acceptOrder().crend(); ++it)
            m_buttonOrder.append(*it);
    }
}

void MessageBoxHandler::rejectForAbsentUser()
{
    // The flag is set after the call, because setDefaultAction itself clears it.
    setDefaultAction(AutoReject);
    m_absentUser = true;
}

QMessageBox::StandardButton MessageBoxHandler::critical(QWidget *parent, const QString &identifier,
                                                        const QString &title, const QString &text,
                                                        QMessageBox::StandardButtons buttons,
                                                        QMessageBox::StandardButton defaultButton)
{
    return instance()->showMessageBox(CriticalType, parent, identifier, title, text, buttons,
                                      defaultButton);
}

QMessageBox::StandardButton
MessageBoxHandler::information(QWidget *parent, const QString &identifier, const QString &title,
                               const QString &text, QMessageBox::StandardButtons buttons,
                               QMessageBox::StandardButton defaultButton)
{
    return instance()->showMessageBox(InformationType, parent, identifier, title, text, buttons,
                                      defaultButton);
}

QMessageBox::StandardButton MessageBoxHandler::question(QWidget *parent, const QString &identifier,
                                                        const QString &title, const QString &text,
                                                        QMessageBox::StandardButtons buttons,
                                                        QMessageBox::StandardButton defaultButton)
{
    return instance()->showMessageBox(QuestionType, parent, identifier, title, text, buttons,
                                      defaultButton);
}

QMessageBox::StandardButton MessageBoxHandler::warning(QWidget *parent, const QString &identifier,
                                                       const QString &title, const QString &text,
                                                       QMessageBox::StandardButtons buttons,
                                                       QMessageBox::StandardButton defaultButton)
{
    return instance()->showMessageBox(WarningType, parent, identifier, title, text, buttons,
                                      defaultButton);
}

int MessageBoxHandler::critical(const QString &identifier, const QString &title,
                                const QString &text, int buttons, int button)
{
    return showMessageBox(CriticalType, currentBestSuitParent(), identifier, title, text,
                          QMessageBox::StandardButtons(buttons),
                          QMessageBox::StandardButton(button));
}

int MessageBoxHandler::information(const QString &identifier, const QString &title,
                                   const QString &text, int buttons, int button)
{
    return showMessageBox(InformationType, currentBestSuitParent(), identifier, title, text,
                          QMessageBox::StandardButtons(buttons),
                          QMessageBox::StandardButton(button));
}

int MessageBoxHandler::question(const QString &identifier, const QString &title,
                                const QString &text, int buttons, int button)
{
    return showMessageBox(QuestionType, currentBestSuitParent(), identifier, title, text,
                          QMessageBox::StandardButtons(buttons),
                          QMessageBox::StandardButton(button));
}

int MessageBoxHandler::warning(const QString &identifier, const QString &title, const QString &text,
                               int buttons, int button)
{
    return showMessageBox(WarningType, currentBestSuitParent(), identifier, title, text,
                          QMessageBox::StandardButtons(buttons),
                          QMessageBox::StandardButton(button));
}

// Returns the first button in m_buttonOrder that the box offers. For example, under AutoReject
// with Ok|Cancel the reversed order reaches Cancel before Ok, so Cancel is returned. An empty
// button set, or one holding no listed button, gives NoButton.
QMessageBox::StandardButton MessageBoxHandler::autoReply(QMessageBox::StandardButtons buttons) const
{
    if (buttons == QMessageBox::NoButton)
        return QMessageBox::NoButton;
    for (QMessageBox::StandardButton b : m_buttonOrder) {
        if (buttons & b)
            return b;
    }
    return QMessageBox::NoButton;
}

bool MessageBoxHandler::answersWithoutUser(const QString &identifier) const
{
    // Any one of the three conditions is enough. An automatic answer works even while the default
    // action is AskUser.
    return !hasGui() || m_automaticAnswers.contains(identifier) || m_defaultAction != AskUser;
}

bool MessageBoxHandler::answersWithDefaultButton()
{
    return !hasGui();
}

bool MessageBoxHandler::showsNoWindows()
{
    // Without a GUI there are no windows at all; that case belongs to answersWithDefaultButton, so
    // the result here is false.
    if (!hasGui())
        return false;
    const QString platform = QGuiApplication::platformName();
    return platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");
}

bool MessageBoxHandler::answeredByNobody(const QString &identifier) const
{
    // An automatic answer set for the identifier counts as somebody's choice even after
    // rejectForAbsentUser().
    return !hasGui() || (m_absentUser && !m_automaticAnswers.contains(identifier));
}

QString MessageBoxHandler::maskedForLog(QString text) const
{
    // The registered secrets are masked first, and then passwords are removed from any address in
    // the result. Each secret is replaced at every place it occurs.
    for (const QString &secret : qAsConst(m_hiddenInLog))
        text.replace(secret, QLatin1String("********"));
    return VexoUpdater::withoutPasswords(text);
}

void MessageBoxHandler::reportUnseen(const QString &text) const
{
    writeToStandardError(maskedForLog(text));
}

QMessageBox::StandardButton
MessageBoxHandler::showMessageBox(MessageType type, QWidget *parent, const QString &identifier,
                                  const QString &title, const QString &text,
                                  QMessageBox::StandardButtons buttons,
                                  QMessageBox::StandardButton defaultButton)
{
    // The masked texts go only to the debug log and to standard error. The real box below still
    // shows the unmasked title and text.
    const QString shownTitle = maskedForLog(title);
    const QString shownText = maskedForLog(text);
    qDebug().noquote() << QString::fromLatin1("created %1 message box %2: '%3', %4")
                              .arg(QLatin1String(typeName(type)), identifier, shownTitle,
                                   shownText);

    if (answersWithoutUser(identifier)) {
        // Without a GUI the answer is the caller's default button, which may be NoButton. With a
        // GUI, an automatic answer for the identifier takes precedence over the order set by the
        // default action.
        QMessageBox::StandardButton answer = defaultButton;
        if (hasGui()) {
            answer = m_automaticAnswers.contains(identifier) ? m_automaticAnswers.value(identifier)
                                                             : autoReply(buttons);
        }
        reportUnattended(identifier, shownTitle, shownText, answer);
        return answer;
    }

    QMessageBox::Icon icon;
    switch (type) {
    case CriticalType:
        icon = QMessageBox::Critical;
        break;
    case InformationType:
        icon = QMessageBox::Information;
        break;
    case QuestionType:
        icon = QMessageBox::Question;
        break;
    case WarningType:
        icon = QMessageBox::Warning;
        break;
    // Reached only with a type outside the enum. No box is shown, and the default button is
    // returned.
    default:
        return defaultButton;
    }

    // The box is created without buttons, so that they can be added one at a time below and the
    // default button chosen among them.
    QMessageBox box(icon, title, text, QMessageBox::NoButton, parent,
                    Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    // The box's internal button box is used to learn each added button's role. When it is not
    // found, every role reads as InvalidRole, and no default is picked automatically.
    QDialogButtonBox *buttonBox = box.findChild<QDialogButtonBox *>();
    // Visits each standard button bit in turn, from Ok up to RestoreDefaults, by doubling the
    // mask. Buttons are therefore added in bit order, not in the order the caller listed them.
    for (uint mask = QMessageBox::Ok; mask <= QMessageBox::RestoreDefaults; mask <<= 1) {
        if (!(buttons & mask))
            continue;
        QPushButton *added = box.addButton(QMessageBox::StandardButton(mask));
        // Once a default is set, later buttons are only added. With no requested default, this
        // makes the first accepting or Yes button in bit order the default.
        if (box.defaultButton())
            continue;
        if (defaultButton == QMessageBox::NoButton) {
            // Yes counts as accepting too, so a plain question defaults to Yes.
            const QDialogButtonBox::ButtonRole role
                = buttonBox ? buttonBox->buttonRole(added) : QDialogButtonBox::InvalidRole;
            if (role == QDialogButtonBox::AcceptRole || role == QDialogButtonBox::YesRole)
                box.setDefaultButton(added);
        } else if (defaultButton == QMessageBox::StandardButton(mask)) {
            box.setDefaultButton(added);
        }
    }
    // Window-modal: the box blocks only its parent's window chain, not every window of the
    // application.
    box.setWindowModality(Qt::WindowModal);
    const int result = box.exec();
    // A result of -1 is reported as Cancel.
    if (result == -1)
        return QMessageBox::Cancel;
    // Maps the clicked push button back to its standard button value.
    return box.standardButton(box.clickedButton());
}

} // namespace Pakmor
