// SPDX-License-Identifier: MIT
#include "write_all.h"

#include <cerrno>
#include <unistd.h>

namespace freqcounter {

WriteAllResult WriteAll(int fd, QByteArrayView bytes)
{
    WriteAllResult result;
    while (result.written < bytes.size()) {
        const ssize_t written = ::write(fd, bytes.data() + result.written,
                                        static_cast<size_t>(bytes.size() - result.written));
        if (written > 0) {
            result.written += written;
            continue;
        }
        const int error = written < 0 ? errno : ENOSPC;
        if (error == EINTR)
            continue;
        result.error = error;
        break;
    }
    return result;
}

qint64 ReadAt(int fd, char* buffer, qint64 length, qint64 offset)
{
    qint64 done = 0;
    while (done < length) {
        const ssize_t got = ::pread(fd, buffer + done, static_cast<size_t>(length - done),
                                    static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        done += got;
    }
    return done;
}

} // namespace freqcounter
