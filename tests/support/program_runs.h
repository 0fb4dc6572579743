// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace freqcounter::test {

// A program a test runs, with everything it printed kept; killed at the end
// of the test if still running.
class ProgramRun
{
public:
    explicit ProgramRun(const QString& program) { m_process.setProgram(program); }
    ~ProgramRun() { Kill(); }
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    QProcess& Process() { return m_process; }
    void Start(const QStringList& arguments)
    {
        m_stdout.clear();
        m_stderr.clear();
        m_process.setArguments(arguments);
        m_process.start();
    }
    void Kill()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(10'000);
        }
    }
    bool IsFinished() { return m_process.state() == QProcess::NotRunning; }
    QString Stdout()
    {
        m_stdout += m_process.readAllStandardOutput();
        return QString::fromUtf8(m_stdout);
    }
    QString Stderr()
    {
        m_stderr += m_process.readAllStandardError();
        return QString::fromUtf8(m_stderr);
    }
    // The logger says on standard error when its port is open.
    bool IsReading() { return Stderr().contains(QLatin1String(": reading ")); }

private:
    QProcess m_process;
    QByteArray m_stdout;
    QByteArray m_stderr;
};

// freqcounter-sim sending the counts the test gives it on standard input, at
// 40 frames/s, with a trace; `extra` adds options such as --link.
class SimRun
{
public:
    SimRun(const QString& program, const QString& tracePath, const QStringList& extra = {})
    {
        m_process.setProgram(program);
        m_process.setArguments(QStringList{QStringLiteral("--stdin"), QStringLiteral("--rate"),
                                           QStringLiteral("40"), QStringLiteral("--trace"),
                                           tracePath} +
                               extra);
        m_process.start();
    }
    ~SimRun() { Stop(); }
    SimRun(const SimRun&) = delete;
    SimRun& operator=(const SimRun&) = delete;

    QProcess& Process() { return m_process; }
    // The first line of its output names the device.
    bool HasDevice()
    {
        if (m_device.isEmpty() && m_process.canReadLine())
            m_device = QString::fromLocal8Bit(m_process.readLine().trimmed());
        return !m_device.isEmpty();
    }
    QString Device() const { return m_device; }
    void Send(const QList<uint>& counts)
    {
        QByteArray lines;
        for (const uint count : counts)
            lines += QByteArray::number(count) + '\n';
        m_process.write(lines);
    }
    // SIGTERM: the device goes away (and its link with it).
    void Stop()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(10'000)) {
                m_process.kill();
                m_process.waitForFinished(10'000);
            }
        }
    }

private:
    QProcess m_process;
    QString m_device;
};

inline QByteArray ReadWholeFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace freqcounter::test
