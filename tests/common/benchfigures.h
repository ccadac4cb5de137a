// Figures of the benchmarks (bench/): the median of a figure over the rounds, and the machine's
// load printed beside each round, since a loaded machine changes every figure.
#ifndef KW_TESTS_COMMON_BENCHFIGURES_H
#define KW_TESTS_COMMON_BENCHFIGURES_H

#include <QByteArray>
#include <QVector>

namespace KwTest {

// The median of values; 0 for none.
double median(QVector<double> values);

// The one-minute load average as /proc/loadavg gives it; "?" where it cannot be read.
QByteArray loadAverage();

} // namespace KwTest

#endif // KW_TESTS_COMMON_BENCHFIGURES_H
