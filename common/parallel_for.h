// SPDX-License-Identifier: MIT
#pragma once

#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

namespace freqcounter {

// Threads for independent passes: `requested` where given, else one per core
// the process may run on (a CI runner's two, what taskset leaves it).
inline int WorkerThreads(int requested)
{
    if (requested > 0)
        return requested;
    return std::max(1, QThread::idealThreadCount());
}

// job(i) for every i below `count`, on up to `threads` threads, the calling
// one among them; each thread takes the next index when it is free, so
// passes of unequal cost share out evenly. Returns when every job is done.
template <typename Job> void ParallelFor(std::size_t count, int threads, const Job& job)
{
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t i = next++; i < count; i = next++)
            job(i);
    };
    std::vector<std::thread> helpers;
    for (int t = 1; t < threads && static_cast<std::size_t>(t) < count; ++t)
        helpers.emplace_back(work);
    work();
    for (std::thread& helper : helpers)
        helper.join();
}

} // namespace freqcounter
