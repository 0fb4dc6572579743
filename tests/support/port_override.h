// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

namespace freqcounter::test {

// Points COM1 or COM2 at a device (FREQCOUNTER_COM1/2) for the length of a test.
class PortOverride
{
public:
    PortOverride(int portNumber, const QString& device)
        : m_name(QByteArray("FREQCOUNTER_COM") + QByteArray::number(portNumber))
    {
        qputenv(m_name.constData(), QFile::encodeName(device));
    }
    // A device name as bytes, which need not be UTF-8.
    PortOverride(int portNumber, const QByteArray& device)
        : m_name(QByteArray("FREQCOUNTER_COM") + QByteArray::number(portNumber))
    {
        qputenv(m_name.constData(), device);
    }
    ~PortOverride() { qunsetenv(m_name.constData()); }
    PortOverride(const PortOverride&) = delete;
    PortOverride& operator=(const PortOverride&) = delete;

private:
    QByteArray m_name;
};

} // namespace freqcounter::test
