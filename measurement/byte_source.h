#pragma once

#include <QByteArray>

namespace freqcounter {

// Where a poll tick takes the counter's bytes from: the counter port in the
// program, a fake in the tests.
class ByteSource
{
public:
    virtual ~ByteSource() = default;

    // Bytes received and not yet taken; 0 while the source is closed.
    virtual qint64 WaitingByteCount() const = 0;
    // Everything waiting, in order of arrival, zero bytes included; the source is
    // empty afterwards.
    virtual QByteArray ReadAllWaiting() = 0;

protected:
    ByteSource() = default;
    ByteSource(const ByteSource&) = default;
    ByteSource& operator=(const ByteSource&) = default;
};

} // namespace freqcounter
