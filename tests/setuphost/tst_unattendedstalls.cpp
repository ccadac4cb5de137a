// Unattended runs whose transfers stall (see unattendedruns.h): the repository's Updates.xml,
// on every attempt the fetch makes, and a data archive during the download. Each run ends by
// itself at the stall limit with exit code 1, the stall on standard error, and the target as it
// was. The limits are short here, the stall limit still longer than the idle limit: a run that
// waits for a transfer is seen not to count as standing still.
#include "setuphost/unattendedruns.h"

#include <QtTest>

class tst_UnattendedStalls : public KwTest::UnattendedRuns
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        setLimits(2, 3);
        startServer();
    }
    void cleanupTestCase() { stopServer(); }
    void init() { renew(); }

    void runEndsAndSaysWhy_data() { addRunEndRows(true); }
    void runEndsAndSaysWhy()
    {
        QFETCH(QString, failure);
        QFETCH(bool, targetExists);
        QFETCH(int, exitCode);
        QFETCH(QStringList, reasons);
        runEndsAndChecks(failure, targetExists, exitCode, reasons);
    }
};

QTEST_GUILESS_MAIN(tst_UnattendedStalls)
#include "tst_unattendedstalls.moc"
