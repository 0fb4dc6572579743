// SPDX-License-Identifier: MIT
#pragma once

#include "reading_display.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <utility>

namespace freqcounter::test {

// The window's three readouts without the window: what each shows, starting as
// the window's do, and every write in order unless only the texts are wanted
// (a benchmark's loop would pile the writes up).
class FakeDisplay : public ReadingDisplay
{
public:
    enum class Field
    {
        Frequency,
        Period,
        Unit
    };
    struct Write
    {
        Field field;
        QString text;
    };
    enum class Keeps
    {
        Writes,
        TextsOnly
    };

    explicit FakeDisplay(Keeps keeps = Keeps::Writes) : m_keepsWrites(keeps == Keeps::Writes) {}

    void SetFrequencyText(const QString& text) override
    {
        Set(Field::Frequency, text, m_frequency);
    }
    void SetPeriodText(const QString& text) override { Set(Field::Period, text, m_period); }
    void SetUnitText(const QString& text) override { Set(Field::Unit, text, m_unit); }

    const QString& Frequency() const { return m_frequency; }
    const QString& Period() const { return m_period; }
    const QString& Unit() const { return m_unit; }

    const QList<Write>& Writes() const { return m_writes; }
    QList<Write> TakeWrites() { return std::exchange(m_writes, {}); }
    void ClearWrites() { m_writes.clear(); }
    // The writes as "Text1=1000", each under its readout's object name.
    QStringList WrittenTexts() const
    {
        QStringList texts;
        for (const Write& write : m_writes)
            texts << FieldName(write.field) + u'=' + write.text;
        return texts;
    }

    static QString FieldName(Field field)
    {
        return field == Field::Frequency ? QStringLiteral("Text1")
               : field == Field::Period  ? QStringLiteral("Text2")
                                         : QStringLiteral("Label2");
    }

private:
    void Set(Field field, const QString& text, QString& into)
    {
        if (m_keepsWrites)
            m_writes.append({field, text});
        into = text;
    }

    bool m_keepsWrites = true;
    QString m_frequency = QStringLiteral("000000");
    QString m_period = QStringLiteral("000000");
    QString m_unit;
    QList<Write> m_writes;
};

} // namespace freqcounter::test
