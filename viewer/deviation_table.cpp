// SPDX-License-Identifier: MIT
#include "deviation_table.h"

#include <cmath>
#include <limits>

namespace freqcounter::viewer {

QByteArray DeviationCsv(const DeviationTable& table)
{
    const QByteArray unit = table.fractional ? "" : "_hz";
    const QByteArray name = table.kind.Name().toLatin1();
    QByteArray csv = "tau_s,terms," + name + unit + ",low" + unit + ",high" + unit + ",noise\n";
    for (const DeviationRow& row : table.rows) {
        const auto number = [](double value) {
            return std::isnan(value) ? QByteArray() : QByteArray::number(value, 'g', 6);
        };
        csv += QByteArray::number(row.tau, 'g', 10) + ',' + QByteArray::number(row.terms) + ',' +
               number(row.deviation) + ',' + number(row.low) + ',' + number(row.high) + ',' +
               row.noise.toUtf8() + '\n';
    }
    return csv;
}

} // namespace freqcounter::viewer
