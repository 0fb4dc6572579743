// SPDX-License-Identifier: MIT
#include "sim_trace.h"

#include "program_runs.h"

#include <QtGlobal>

namespace freqcounter::test {

QList<TraceLine> ParseTrace(const QByteArray& text)
{
    QList<TraceLine> lines;
    for (const QByteArray& line : text.split('\n')) {
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() != 3) {
            qWarning("bad trace line: %s", line.constData());
            return {};
        }
        TraceLine parsed;
        if (fields[0] != "-")
            parsed.count = fields[0].toUInt();
        parsed.bytes = QByteArray::fromHex(fields[1]);
        parsed.ns = fields[2].toLongLong();
        lines.append(parsed);
    }
    return lines;
}

QList<TraceLine> ReadTrace(const QString& path)
{
    return ParseTrace(ReadWholeFile(path));
}

QList<Count> FrameCounts(const QList<TraceLine>& trace)
{
    QList<Count> counts;
    for (const TraceLine& line : trace) {
        if (line.count)
            counts.append(*line.count);
    }
    return counts;
}

} // namespace freqcounter::test
