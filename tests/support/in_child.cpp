// SPDX-License-Identifier: MIT
#include "in_child.h"

#include "write_all.h"

#include <QByteArray>

#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace freqcounter::test {

ChildOutcome InChild(const std::function<bool(QString&)>& work, ChildSetup setup)
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return {};
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        return {};
    }
    if (child == 0) {
        ::close(pipeFds[0]);
        if (setup.privateMounts &&
            (::unshare(CLONE_NEWNS) != 0 ||
             ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0))
            ::_exit(77);
        if (setup.asNobody &&
            (::setgroups(0, nullptr) != 0 || ::setgid(Nobody) != 0 || ::setuid(Nobody) != 0))
            ::_exit(3);
        QString text;
        const bool done = work(text);
        [[maybe_unused]] const WriteAllResult sent = WriteAll(pipeFds[1], text.toUtf8());
        // No exit(): the parent's atexit handlers and Qt's globals are not the
        // child's to run.
        ::_exit(done ? 1 : 0);
    }
    ::close(pipeFds[1]);
    QByteArray text;
    char buffer[512];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, n);
    ::close(pipeFds[0]);
    int status = 0;
    if (::waitpid(child, &status, 0) != child)
        return {};
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, QString::fromUtf8(text)};
}

} // namespace freqcounter::test
