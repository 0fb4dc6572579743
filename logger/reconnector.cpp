// SPDX-License-Identifier: MIT
#include "reconnector.h"

#include <utility>

namespace freqcounter {

Reconnector::Reconnector(std::function<bool()> attempt, std::chrono::milliseconds interval,
                         QObject* parent)
    : QObject(parent), m_attempt(std::move(attempt))
{
    m_timer.setInterval(interval);
    connect(&m_timer, &QTimer::timeout, this, &Reconnector::Try);
}

void Reconnector::Lost()
{
    m_attempts = 0;
    m_away.start();
    m_timer.start();
}

void Reconnector::Stop()
{
    m_timer.stop();
}

void Reconnector::Try()
{
    ++m_attempts;
    if (!m_attempt())
        return;
    m_timer.stop();
    emit Back(std::chrono::milliseconds(m_away.elapsed()));
}

} // namespace freqcounter
