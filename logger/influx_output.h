// SPDX-License-Identifier: MIT
#pragma once

#include "influx_credentials.h"
#include "line_protocol.h"
#include "run_output.h"

#include <QObject>
#include <QTimer>
#include <QUrl>

#include <memory>

namespace freqcounter {

class InfluxSender;
class Spool;

// The readings for a time-series server: each goes into the spool, from
// which the sender delivers it in the background. Losing the server (or the
// spool) never ends the run; a refusing server does where that is asked for
// (the `mustEnd` of Begin). Says on standard error what the user should know of it.
class InfluxOutput : public QObject, public RunOutput
{
    Q_OBJECT

public:
    // How long the end of a run waits for the server to take what is left.
    static constexpr std::chrono::seconds DeliveryLimit{10};

    struct Settings
    {
        // The write endpoint, with precision=ns.
        QUrl url;
        // Where the credentials are; empty: the environment.
        QString authFile;
        // This device's spool.
        QString spoolFolder;
        // The device tag first, then the user's.
        QList<line_protocol::Tag> tags;
        // A refusing server ends the run.
        bool required = false;
    };

    explicit InfluxOutput(Settings settings, QObject* parent = nullptr);
    ~InfluxOutput() override;

    // Loads the credentials and opens the spool; false with ErrorText().
    [[nodiscard]] bool Open();
    // Starts sending, what waits from an earlier run first, and says where to.
    void Start();

    // Open, Start and the spool let go of, for the run.
    [[nodiscard]] bool Prepare() override { return Open(); }
    [[nodiscard]] bool Begin(std::function<void()> mustEnd) override;
    void Abandon() override;

    [[nodiscard]] bool Take(const Reading& reading) override;
    [[nodiscard]] bool Break(std::chrono::nanoseconds wallTime) override;
    [[nodiscard]] bool Finish() override;
    QString ErrorText() const override { return m_errorText; }
    // Lets the sender deliver what is left, for DeliveryLimit at most, while
    // the server takes it; then says what still waits in the spool.
    void Settle(std::function<void()> settled) override;
    void SettleNow() override;

private:
    void ConnectSender();
    void Settled();

    Settings m_settings;
    InfluxCredentials m_credentials;
    std::unique_ptr<Spool> m_spool;
    std::unique_ptr<InfluxSender> m_sender;
    QTimer m_deliveryLimit;
    std::function<void()> m_settled;
    // Called when the server refuses the readings and Settings::required is set.
    std::function<void()> m_mustEnd;
    bool m_finished = false;
    QString m_errorText;
};

} // namespace freqcounter
