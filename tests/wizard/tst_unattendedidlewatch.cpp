// The idle limit of a run nobody watches, as KITWARDEN_UNATTENDED_IDLE_TIMEOUT sets it: whole
// seconds within a second and a day, the default for anything else; a limit out of that range
// must neither overflow the timer's milliseconds nor end a run at once.
#include "installer/wizard/unattendedidlewatch.h"

#include <QtTest>

using Pakmor::UnattendedIdleWatch;

namespace {

const char scIdleVariable[] = "KITWARDEN_UNATTENDED_IDLE_TIMEOUT";

} // namespace

class tst_UnattendedIdleWatch : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { qunsetenv(scIdleVariable); }

    void limit_data()
    {
        QTest::addColumn<QByteArray>("value"); // "unset": the variable is not there
        QTest::addColumn<int>("seconds");

        QTest::newRow("unset") << QByteArray("unset") << 30;
        QTest::newRow("empty") << QByteArray("") << 30;
        QTest::newRow("not a number") << QByteArray("soon") << 30;
        QTest::newRow("a fraction") << QByteArray("2.5") << 30;
        QTest::newRow("seconds") << QByteArray("7") << 7;
        QTest::newRow("with blanks") << QByteArray(" 7 ") << 7;
        QTest::newRow("zero") << QByteArray("0") << 1;
        QTest::newRow("negative") << QByteArray("-5") << 1;
        QTest::newRow("a day") << QByteArray("86400") << 86400;
        QTest::newRow("more than a day") << QByteArray("86401") << 86400;
        // Its milliseconds overflow an int.
        QTest::newRow("beyond the timer") << QByteArray("3000000") << 86400;
        QTest::newRow("beyond an int") << QByteArray("2147483648") << 86400;
        QTest::newRow("beyond any integer") << QByteArray("99999999999999999999999") << 86400;
        QTest::newRow("far negative") << QByteArray("-99999999999999999999999") << 1;
    }

    void limit()
    {
        QFETCH(QByteArray, value);
        QFETCH(int, seconds);
        if (value == "unset")
            qunsetenv(scIdleVariable);
        else
            qputenv(scIdleVariable, value);
        const UnattendedIdleWatch watch;
        QCOMPARE(watch.limitSeconds(), seconds);
    }
};

QTEST_GUILESS_MAIN(tst_UnattendedIdleWatch)
#include "tst_unattendedidlewatch.moc"
