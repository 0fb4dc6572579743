// SPDX-License-Identifier: MIT
#include "csv_loader.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>

using freqcounter::viewer::LoadedLog;
using freqcounter::viewer::LoadLoggedCsv;
using freqcounter::viewer::ReadingSeries;

class TestCsvLoader : public QObject
{
    Q_OBJECT

private slots:
    void aLogCutWhileLoadingEndsTheLoad();
};

// Another program cuts the log to its header while the first block is being
// parsed: what was read stays read, and the reader lives on (a mapped page
// past the new end would have killed it with SIGBUS).
void TestCsvLoader::aLogCutWhileLoadingEndsTheLoad()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("run.csv"));
    const QByteArray header = "time,count,frequency_hz,period_ms,valid\n";
    QByteArray text = header;
    for (int hour = 0; hour < 24 && text.size() < (48 << 20); ++hour) {
        for (int second = 0; second < 3600; ++second) {
            const QByteArray at =
                "2026-12-10T" + QByteArray::number(hour).rightJustified(2, '0') + ':' +
                QByteArray::number(second / 60).rightJustified(2, '0') + ':' +
                QByteArray::number(second % 60).rightJustified(2, '0') + '.';
            for (int ms = 0; ms < 1000; ms += 100)
                text += at + QByteArray::number(ms).rightJustified(3, '0') +
                        "+01:00,5000,5000,0.2,true\n";
        }
    }
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(text), text.size());
    file.close();

    LoadedLog loaded;
    QString error;
    std::atomic<bool> stop{false};
    int progress = 0;
    const auto cut = [&](const ReadingSeries&) {
        if (progress++ == 0)
            QFile::resize(path, header.size());
    };
    QVERIFY2(LoadLoggedCsv(path, stop, 0, cut, &loaded, &error), qPrintable(error));
    QVERIFY(progress > 0);
    QVERIFY(loaded.bytes > 0 && loaded.bytes < text.size());
    // Every whole line read is a reading, none lost or made up.
    QCOMPARE(loaded.series.Size(), loaded.lines - 1);
    QCOMPARE(loaded.bytes, text.first(loaded.bytes).lastIndexOf('\n') + 1);
}

QTEST_GUILESS_MAIN(TestCsvLoader)
#include "tst_csv_loader.moc"
