// SPDX-License-Identifier: MIT
#include "influx_output.h"

#include "influx_sender.h"
#include "spool.h"
#include "standard_error.h"

#include <QProcessEnvironment>

#include <utility>

namespace freqcounter {

InfluxOutput::InfluxOutput(Settings settings, QObject* parent)
    : QObject(parent), m_settings(std::move(settings))
{
    m_deliveryLimit.setSingleShot(true);
    connect(&m_deliveryLimit, &QTimer::timeout, this, &InfluxOutput::Settled);
}

InfluxOutput::~InfluxOutput() = default;

bool InfluxOutput::Open()
{
    if (!LoadInfluxCredentials(m_settings.authFile, QProcessEnvironment::systemEnvironment(),
                               m_credentials, &m_errorText))
        return false;
    m_spool = std::make_unique<Spool>();
    if (!m_spool->Open(m_settings.spoolFolder, line_protocol::SeriesKey(m_settings.tags))) {
        m_errorText = m_spool->ErrorText();
        return false;
    }
    m_sender = std::make_unique<InfluxSender>(*m_spool, m_settings.url, m_credentials,
                                              InfluxSender::Timing{});
    ConnectSender();
    return true;
}

void InfluxOutput::ConnectSender()
{
    connect(m_sender.get(), &InfluxSender::Notice, this, [this](const QString& message) {
        ReportOnStandardError(m_credentials.Scrub(message));
    });
    connect(m_sender.get(), &InfluxSender::Refused, this, [this](const QString& message) {
        ReportOnStandardError(m_credentials.Scrub(message));
        if (m_settings.required && !m_finished && m_mustEnd)
            m_mustEnd();
    });
    // The run goes on without the server's share: nothing else needs the spool.
    connect(m_sender.get(), &InfluxSender::SpoolFailed, this,
            [](const QString& message) { ReportOnStandardError(message); });
    connect(m_sender.get(), &InfluxSender::Drained, this, &InfluxOutput::Settled);
}

void InfluxOutput::Start()
{
    ReportOnStandardError(QStringLiteral("sending to %1; until it has them, the readings wait "
                                         "in the spool %2.")
                              .arg(InfluxSender::Shown(m_settings.url), m_spool->Folder()));
    m_sender->Start();
}

bool InfluxOutput::Begin(std::function<void()> mustEnd)
{
    m_mustEnd = std::move(mustEnd);
    Start();
    return true;
}

void InfluxOutput::Abandon()
{
    // The spool's lock goes with it: another run may take the spool.
    m_sender.reset();
    m_spool.reset();
}

// A spool that fails is said by the sender, once: the run goes on without it.
bool InfluxOutput::Take(const Reading& reading)
{
    m_sender->Add(reading.count, reading.wallTime);
    return true;
}

bool InfluxOutput::Break(std::chrono::nanoseconds /*wallTime*/)
{
    return true;
}

bool InfluxOutput::Finish()
{
    m_finished = true;
    return true;
}

void InfluxOutput::Settle(std::function<void()> settled)
{
    m_settled = std::move(settled);
    if (m_sender->IsRefused() || m_spool->Pending() == 0) {
        Settled();
        return;
    }
    m_deliveryLimit.start(DeliveryLimit);
    m_sender->Drain();
}

void InfluxOutput::SettleNow()
{
    Settled();
}

void InfluxOutput::Settled()
{
    if (!m_settled)
        return;
    m_deliveryLimit.stop();
    // Whatever is still on its way is not known to have arrived: it stays in
    // the spool.
    for (const QString& notice : m_sender->EndNotices())
        ReportOnStandardError(notice);
    std::exchange(m_settled, nullptr)();
}

} // namespace freqcounter
