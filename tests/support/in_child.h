// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <functional>

#include <sys/types.h>

namespace freqcounter::test {

// The user the tests become to meet a device or a file as someone else would.
constexpr uid_t Nobody = 65534;

// What became of a child process: its exit status (-1 when it did not exit
// normally, or could not be started) and the text it sent back.
struct ChildOutcome
{
    int status = -1;
    QString text;
};

struct ChildSetup
{
    // Become user and group nobody, with no supplementary groups: the child
    // exits with status 3 when it cannot.
    bool asNobody = false;
    // Enter a mount namespace of its own first: status 77 when the system
    // does not allow that.
    bool privateMounts = false;
};

// Runs `work` in a forked child set up as `setup` says, and brings back the
// text it fills in. The child's exit status is 1 when `work` returns true, 0
// when it returns false.
ChildOutcome InChild(const std::function<bool(QString&)>& work, ChildSetup setup);

} // namespace freqcounter::test
