// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArrayView>

namespace freqcounter {

// What became of writing a buffer whole.
struct WriteAllResult
{
    // Bytes that went, from the start of the buffer.
    qsizetype written = 0;
    // The errno value of the write that failed; 0 when every byte went.
    int error = 0;

    bool Complete() const { return error == 0; }
};

// Writes all of `bytes` to `fd`, again after a partial write and after EINTR.
// A write that fails ends it, with its errno taken at once. A write that takes
// no byte and reports no error (a device with no room that says so by 0) ends
// it too, as ENOSPC: writing again would wait for nothing or spin.
[[nodiscard]] WriteAllResult WriteAll(int fd, QByteArrayView bytes);

// Its counterpart for reading a file at a place: [offset, offset + length)
// into `buffer`, again after a short read and after EINTR. Returns how many
// bytes came, fewer only at the end of the file, or -1 on an error (errno as
// the failing read left it).
[[nodiscard]] qint64 ReadAt(int fd, char* buffer, qint64 length, qint64 offset);

} // namespace freqcounter
