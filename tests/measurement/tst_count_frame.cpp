// SPDX-License-Identifier: MIT
#include "count_frame.h"

#include <QTest>

using namespace freqcounter;

// Checks the three-byte count frame both ways: each row's bytes are decoded, the result is
// range-checked, and the count is encoded again and compared with the bytes it came from. Qt Test
// pairs the two slots by the _data suffix and runs the second once per row.
class TestCountFrame : public QObject
{
    Q_OBJECT

private slots:
    void decodes_data();
    void decodes();
};

void TestCountFrame::decodes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<uint>("count");
    QTest::addColumn<bool>("valid");

    // Low byte first: e8 03 00 is 0xe8 + 0x03 * 256 = 232 + 768 = 1000.
    QTest::newRow("1000") << QByteArray::fromHex("e80300") << 1000u << true;
    QTest::newRow("zero byte is a digit") << QByteArray::fromHex("000100") << 256u << true;
    QTest::newRow("65535") << QByteArray::fromHex("ffff00") << 65535u << true;
    QTest::newRow("1, smallest valid") << QByteArray::fromHex("010000") << 1u << true;
    QTest::newRow("999998, largest valid") << QByteArray::fromHex("3e420f") << 999998u << true;
    // Out-of-range rows still expect the exact count; only the validity flag changes.
    QTest::newRow("999999 excluded") << QByteArray::fromHex("3f420f") << 999999u << false;
    QTest::newRow("1000000") << QByteArray::fromHex("40420f") << 1000000u << false;
    QTest::newRow("zero") << QByteArray::fromHex("000000") << 0u << false;
    QTest::newRow("all ones, no overflow") << QByteArray::fromHex("ffffff") << 16777215u << false;
    // 0x80 and above must not sign-extend into the byte above them.
    QTest::newRow("high bit in low byte") << QByteArray::fromHex("800000") << 128u << true;
    // 0xff + 0x80 * 256 = 255 + 32768 = 33023.
    QTest::newRow("high bit in middle byte") << QByteArray::fromHex("ff8000") << 33023u << true;
    QTest::newRow("high bit in top byte") << QByteArray::fromHex("000080") << 8388608u << false;
    QTest::newRow("five bytes, first three count")
        << QByteArray::fromHex("e8030001ff") << 1000u << true;
}

void TestCountFrame::decodes()
{
    // Names and types must match the columns added above, or the fetch fails at run time.
    QFETCH(QByteArray, bytes);
    QFETCH(uint, count);
    QFETCH(bool, valid);

    QCOMPARE(DecodeCountFrame(bytes), count);
    QCOMPARE(IsValidReading(DecodeCountFrame(bytes)), valid);
    // What the counter sends for the count: the first three bytes again.
    QCOMPARE(EncodeCountFrame(count), bytes.first(CountFrame::Size));
}

QTEST_GUILESS_MAIN(TestCountFrame)
#include "tst_count_frame.moc"
