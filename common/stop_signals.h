// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <memory>

namespace freqcounter {

// Turns SIGINT, SIGTERM and SIGHUP (Ctrl+C, kill, a closed terminal) into a
// signal on the event loop. The handler only writes the signal's number into a
// pipe (async-signal-safe); the event loop reads it and emits StopRequested, so
// the program ends between two events, never inside one: the logger between
// two lines of its log, the window after closing its port. The handlers stay
// installed until the process ends, also after this object is gone, so that
// any number of stop signals end the program once.
class StopSignals : public QObject
{
    Q_OBJECT

public:
    explicit StopSignals(QObject* parent = nullptr);
    ~StopSignals() override;

    // Installs the handlers; false (with errno set) when the system refuses.
    // One object at a time listens.
    [[nodiscard]] bool Install();

signals:
    void StopRequested(int signalNumber);

private:
    void OnReadable();

    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace freqcounter
