// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>

namespace freqcounter::sim {

// A symbolic link to the device, removed again when this goes, unless someone
// has pointed it elsewhere meanwhile.
class DeviceLink
{
public:
    DeviceLink() = default;
    ~DeviceLink();
    DeviceLink(const DeviceLink&) = delete;
    DeviceLink& operator=(const DeviceLink&) = delete;

    // Replaces an existing link, never another kind of file.
    bool Create(const QString& path, const QString& target);
    void Remove();
    QString ErrorText() const { return m_errorText; }

private:
    QByteArray m_path;
    QByteArray m_target;
    QString m_errorText;
};

} // namespace freqcounter::sim
