/*
 * Checks compareVersion against a table in which each row gives two version strings and the sign
 * of the expected result, and compare() reduces whatever compareVersion returns to -1, 0 or 1
 * before matching it. The rows pin down numeric rather than textual ordering of parts, the extra
 * part as a tiebreak, 'x' wildcards and equal text parts ending the comparison, text ordering
 * between text parts, and how empty, overlong and zero-padded parts read.
 */
#include "updater/discovery/compareversion.h"

#include <QtTest>

using VexoUpdater::compareVersion;

class tst_CompareVersion : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void compare_data()
    {
        QTest::addColumn<QString>("lhs");
        QTest::addColumn<QString>("rhs");
        QTest::addColumn<int>("sign");

        QTest::newRow("equal text") << "1.2.3"
                                    << "1.2.3" << 0;
        // 2 is below 10 as a number, although "2" sorts after "10" as text, so the result is -1.
        QTest::newRow("numeric, not textual") << "1.2.3"
                                              << "1.10" << -1;
        QTest::newRow("shorter is lower") << "1.0"
                                          << "1.0.0" << -1;
        QTest::newRow("longer is higher") << "1.0.0"
                                          << "1.0" << 1;
        QTest::newRow("wildcard right") << "1.x"
                                        << "1.7" << 0;
        QTest::newRow("wildcard left") << "1.7"
                                       << "1.x" << 0;
        // Once either side reaches the wildcard, the later parts are not looked at, so the
        // differing 0 and 9 do not count.
        QTest::newRow("wildcard ends the comparison") << "1.x.0"
                                                      << "1.7.9" << 0;
        QTest::newRow("text parts") << "2.0-rc"
                                    << "2.0-beta" << 1;
        QTest::newRow("text parts reversed") << "2.0-beta"
                                             << "2.0-rc" << -1;
        QTest::newRow("equal text part ends") << "2.0-rc.1"
                                              << "2.0-rc.2" << 0;
        QTest::newRow("number beats text") << "1.0-2"
                                           << "1.0-beta" << 1;
        // Text weighs as zero against a number, so "beta" ties with "0". The row above shows 2
        // beating it.
        QTest::newRow("text reads as zero") << "1.0-beta"
                                            << "1.0-0" << 0;
        QTest::newRow("empty part reads as zero") << "1..2"
                                                  << "1.0.2" << 0;
        QTest::newRow("empty against one") << ""
                                           << "1" << -1;
        QTest::newRow("one against empty") << "1"
                                           << "" << 1;
        QTest::newRow("empty against empty") << ""
                                             << "" << 0;
        // The part does not fit in 32 bits, so it reads like text, which weighs as zero against 5
        // and gives -1.
        QTest::newRow("beyond 32 bits is not numeric") << "10000000000"
                                                       << "5" << -1;
        QTest::newRow("case-sensitive text") << "1.0-RC"
                                             << "1.0-rc" << -1;
        QTest::newRow("leading zeros") << "1.02"
                                       << "1.2" << 0;
    }

    void compare()
    {
        QFETCH(QString, lhs);
        QFETCH(QString, rhs);
        QFETCH(int, sign);

        const int result = compareVersion(lhs, rhs);
        // Only the sign is checked, so any negative or positive magnitude from compareVersion
        // passes.
        QCOMPARE(result < 0 ? -1 : (result > 0 ? 1 : 0), sign);
    }
};

QTEST_APPLESS_MAIN(tst_CompareVersion)

#include "tst_compareversion.moc"
