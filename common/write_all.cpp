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

} // namespace freqcounter
