// SPDX-License-Identifier: MIT
#include "no_data_watch.h"

namespace freqcounter {

NoDataWatch::NoDataWatch(std::chrono::milliseconds limit, QObject* parent)
    : QObject(parent), m_limit(limit)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &NoDataWatch::OnTimeout);
}

void NoDataWatch::Start()
{
    m_running = true;
    m_silent = false;
    m_sinceLast.start();
    m_timer.start(m_limit);
}

void NoDataWatch::Stop()
{
    m_running = false;
    m_silent = false;
    m_timer.stop();
}

void NoDataWatch::Arrived()
{
    if (!m_running)
        return;
    if (m_silent) {
        m_silent = false;
        emit DataAgain(std::chrono::milliseconds(m_sinceLast.elapsed()));
        m_timer.start(m_limit);
    }
    m_sinceLast.start();
}

// Set for the limit after the last byte known when it was set; bytes since
// then move it on instead of restarting it at each byte.
void NoDataWatch::OnTimeout()
{
    if (!m_running)
        return;
    const auto quiet = std::chrono::milliseconds(m_sinceLast.elapsed());
    if (quiet < m_limit) {
        m_timer.start(m_limit - quiet);
        return;
    }
    m_silent = true;
    emit Silent();
}

} // namespace freqcounter
