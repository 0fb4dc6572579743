// SPDX-License-Identifier: MIT
#include "deviation_table.h"

#include <cmath>
#include <limits>

namespace freqcounter::viewer {

namespace {

// A CSV field: quoted, its quotes doubled, when it would not read back as one.
QByteArray CsvField(const QString& text)
{
    QByteArray field = text.toUtf8();
    if (!field.contains(',') && !field.contains('"') && !field.contains('\n') &&
        !field.contains('\r'))
        return field;
    field.replace('"', "\"\"");
    return '"' + field + '"';
}

QByteArray Header(const DeviationTable& table)
{
    const QByteArray unit = table.fractional ? "" : "_hz";
    const QByteArray name = stability::DeviationShortName(table.kind).toLower().toLatin1();
    return "tau_s,terms," + name + unit + ",low" + unit + ",high" + unit + ",noise\n";
}

// The table's rows, each after `before`.
void AppendRows(QByteArray& csv, const QByteArray& before, const DeviationTable& table)
{
    const auto number = [](double value) {
        return std::isnan(value) ? QByteArray() : QByteArray::number(value, 'g', 6);
    };
    for (const DeviationRow& row : table.rows)
        csv += before + QByteArray::number(row.tau, 'g', 10) + ',' + QByteArray::number(row.terms) +
               ',' + number(row.deviation) + ',' + number(row.low) + ',' + number(row.high) + ',' +
               row.noise.toUtf8() + '\n';
}

} // namespace

QByteArray DeviationCsv(const DeviationTable& table)
{
    QByteArray csv = Header(table);
    AppendRows(csv, {}, table);
    return csv;
}

QByteArray DeviationCsv(const QList<NamedTable>& tables)
{
    QByteArray csv =
        "trace," + Header(tables.isEmpty() ? DeviationTable{} : tables.constFirst().table);
    for (const NamedTable& named : tables)
        AppendRows(csv, CsvField(named.name) + ',', named.table);
    return csv;
}

} // namespace freqcounter::viewer
