// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>
#include <QTimer>

#include <QElapsedTimer>
#include <chrono>
#include <functional>

namespace freqcounter {

// Looks for a device that went away, every second, until it is back: the
// attempt opens it by the name the user gave, so a /dev/serial/by-id/ link
// finds the adapter again on whatever ttyUSB number it comes back as.
class Reconnector : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds DefaultInterval{1000};

    // `attempt` tries to open the device, true when it is open.
    explicit Reconnector(std::function<bool()> attempt,
                         std::chrono::milliseconds interval = DefaultInterval,
                         QObject* parent = nullptr);

    // The device is gone: try every interval from now on.
    void Lost();
    void Stop();
    bool IsLooking() const { return m_timer.isActive(); }
    // Attempts since the last loss.
    int Attempts() const { return m_attempts; }

signals:
    // `away`: from the loss to the attempt that opened it.
    void Back(std::chrono::milliseconds away);

private:
    void Try();

    std::function<bool()> m_attempt;
    QTimer m_timer;
    QElapsedTimer m_away;
    int m_attempts = 0;
};

} // namespace freqcounter
