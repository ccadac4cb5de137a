#include "updater/discovery/compareversion.h"

#include <QRegularExpression>
#include <QStringList>

namespace VexoUpdater {

int compareVersion(const QString &lhs, const QString &rhs)
{
    if (lhs == rhs)
        return 0;

    static const QRegularExpression separator(QStringLiteral("\\.|-"));
    // Empty parts stay: "1..2" has a middle part that reads as 0.
    const QStringList lparts = lhs.split(separator);
    const QStringList rparts = rhs.split(separator);

    for (int i = 0;; ++i) {
        if (i >= lparts.count())
            return i < rparts.count() ? -1 : 0;
        if (i >= rparts.count())
            return 1;

        const QString &lpart = lparts.at(i);
        const QString &rpart = rparts.at(i);
        bool lnumeric = false;
        bool rnumeric = false;
        const int lvalue = lpart.toInt(&lnumeric);
        const int rvalue = rpart.toInt(&rnumeric);

        // A wildcard part matches whatever stands on the other side, and ends the comparison.
        if ((!lnumeric && lpart == QLatin1String("x"))
            || (!rnumeric && rpart == QLatin1String("x")))
            return 0;

        if (lnumeric || rnumeric) {
            if (lvalue < rvalue)
                return -1;
            if (lvalue > rvalue)
                return 1;
            continue;
        }

        // Two textual parts ("rc", "beta") decide by their text, even when they are equal.
        return lpart.compare(rpart, Qt::CaseSensitive);
    }
}

} // namespace VexoUpdater
