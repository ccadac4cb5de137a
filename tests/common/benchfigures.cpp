/*
 * Numeric helpers for the benchmark reports.
 */
#include "common/benchfigures.h"

#include <QFile>

#include <algorithm>

namespace KwTest {

double median(QVector<double> values)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    const int middle = values.size() / 2;
    // An odd count takes the middle value. An even count takes the mean of the two middle values,
    // e.g. {1, 2, 4, 9} gives (2 + 4) / 2 = 3.
    return values.size() % 2 ? values.at(middle) : (values.at(middle - 1) + values.at(middle)) / 2;
}

double ratio(qint64 a, qint64 b)
{
    // A zero or negative b is raised to 1, so the result is a itself rather than a division by
    // zero.
    return double(a) / double(qMax<qint64>(1, b));
}

QByteArray loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return "?";
    return file.readAll().split(' ').value(0);
}

} // namespace KwTest
