// SPDX-License-Identifier: MIT
// device_holder: another serial program, for tests. Holds a device the way the
// traditional serial programs do, says "ready" on standard output, and lets go
// when its standard input ends or SIGTERM comes.
//
//   device_holder flock DEVICE           flock(LOCK_EX) on the device
//   device_holder uucp DEVICE LOCKFILE   a UUCP lock file with its PID as ten
//                                        ASCII digits, the device held open
//   device_holder binary DEVICE LOCKFILE the same with the PID as a binary int
//
// Exit status: 0 done, 2 bad arguments, 3 the device or its lock was taken.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t g_stop = 0;

void OnTerminate(int)
{
    g_stop = 1;
}

int Refuse(const char* what)
{
    std::fprintf(stderr, "device_holder: %s: %s\n", what, std::strerror(errno));
    return 3;
}

bool WriteAll(int fd, const void* data, size_t size)
{
    return ::write(fd, data, size) == static_cast<ssize_t>(size);
}

} // namespace

int main(int argc, char* argv[])
{
    const std::string mode = argc > 1 ? argv[1] : "";
    const bool lockFile = mode == "uucp" || mode == "binary";
    if (!(mode == "flock" && argc == 3) && !(lockFile && argc == 4)) {
        std::fputs("usage: device_holder flock DEVICE | uucp|binary DEVICE LOCKFILE\n", stderr);
        return 2;
    }
    struct sigaction action
    {
    };
    action.sa_handler = OnTerminate;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr); // no SA_RESTART: the read below returns

    const pid_t pid = ::getpid();
    if (lockFile) {
        const int fd = ::open(argv[3], O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0)
            return Refuse(argv[3]);
        char text[16];
        std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
        const int binary = static_cast<int>(pid);
        const bool written =
            mode == "uucp" ? WriteAll(fd, text, 11) : WriteAll(fd, &binary, sizeof binary);
        ::close(fd);
        if (!written)
            return Refuse(argv[3]);
    }
    const int device = ::open(argv[2], O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (device < 0)
        return Refuse(argv[2]);
    if (mode == "flock" && ::flock(device, LOCK_EX | LOCK_NB) != 0)
        return Refuse(argv[2]);
    std::puts("ready");
    std::fflush(stdout);

    char byte = 0;
    while (!g_stop && ::read(STDIN_FILENO, &byte, 1) > 0) {
    }
    ::close(device);
    if (lockFile)
        ::unlink(argv[3]); // a lock file of its own: nobody else may take a live one
    return 0;
}
