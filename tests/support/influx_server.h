// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace freqcounter::test {

// Debian's InfluxDB 1.x server (influxd) for one test: a private folder for
// its data, meta store and WAL, a generated configuration with nothing but
// HTTP on a free loopback port (no reporting home, no monitor, no UDP or
// Graphite listeners), started and stopped by the test. Stop() and Start()
// again keep the data and the port, as a server restarted in place would.
class InfluxServer
{
public:
    explicit InfluxServer(bool authEnabled = false);
    ~InfluxServer();
    InfluxServer(const InfluxServer&) = delete;
    InfluxServer& operator=(const InfluxServer&) = delete;

    static QString Executable();

    // Starts it and waits until it answers /ping; false with `error`.
    bool Start(QString* error);
    // SIGTERM, and waits for it to end.
    void Stop();
    bool IsRunning() const { return m_process && m_process->state() != QProcess::NotRunning; }

    quint16 Port() const { return m_port; }
    QString BaseUrl() const;
    QString WriteUrl(const QString& database) const;

    // An InfluxQL statement through /query (POST, so that it may change
    // things); `authorization` is an Authorization header value. The parsed
    // answer, or an object with "error".
    QJsonObject Query(const QString& statement, const QString& database = {},
                      const QByteArray& authorization = {}) const;
    // The rows of the first series of the first result, times as nanoseconds.
    QJsonArray Rows(const QString& statement, const QString& database,
                    const QByteArray& authorization = {}) const;
    // Points the HTTP service has taken since this start (SHOW STATS).
    qint64 PointsWrittenOk(const QByteArray& authorization = {}) const;

    QString Log() const;

private:
    bool m_authEnabled;
    QTemporaryDir m_dir;
    quint16 m_port = 0;
    quint16 m_rpcPort = 0;
    std::unique_ptr<QProcess> m_process;
};

// Basic authentication header value.
QByteArray BasicAuthorization(const QByteArray& user, const QByteArray& password);

} // namespace freqcounter::test
