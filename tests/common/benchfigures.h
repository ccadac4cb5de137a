// Figures of the benchmarks (bench/): the median of a figure over the rounds, and the machine's
// load printed beside each round, since a loaded machine changes every figure.
#ifndef KW_TESTS_COMMON_BENCHFIGURES_H
#define KW_TESTS_COMMON_BENCHFIGURES_H

#include <QByteArray>
#include <QVector>

namespace KwTest {

// The median of values; 0 for none.
double median(QVector<double> values);

// a against b, b taken as at least 1.
double ratio(qint64 a, qint64 b);

// The median over rounds of what figure gives for each; a round whose figure is negative (not
// measured) is left out.
template<typename Round, typename Figure>
double medianOf(const QVector<Round> &rounds, Figure figure)
{
    QVector<double> values;
    for (const Round &round : rounds) {
        const double value = figure(round);
        if (value >= 0)
            values.append(value);
    }
    return median(values);
}

// The one-minute load average as /proc/loadavg gives it; "?" where it cannot be read.
QByteArray loadAverage();

} // namespace KwTest

#endif // KW_TESTS_COMMON_BENCHFIGURES_H
