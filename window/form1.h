// SPDX-License-Identifier: MIT
#pragma once

#include "counter_port.h"
#include "found_frames.h"
#include "reading_display.h"

#include <QIcon>
#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTimer;

namespace freqcounter {

// The counter's one window: two readouts (frequency and period), the unit
// label, START/STOP, the period unit buttons "uS" and "mS", the port choice
// "COM1"/"COM2", the poll timer Timer1 and the counter port Comm1.
//
// The port hands each arrival to the window's frame finder; every tick of
// Timer1 shows the newest whole frame found since the previous tick.
//
// Every behaviour is the handler of one event (Load, Unload, the clicks, the
// timer). Whether the counter is running is the caption of Command3 and
// nothing else.
class Form1 : public QWidget, public ReadingDisplay
{
    Q_OBJECT

public:
    // Tells the user about a failure that ends the program: the port would not
    // open at START, or the device went away while running.
    using FailureHandler = std::function<void(const QString& message)>;

    // The window's icon, compiled into the program.
    static inline const QString IconPath = QStringLiteral(":/freqcounter/icons/freqcounter-32.png");
    // The icon of IconPath, for this window and the program's others.
    static QIcon WindowIcon();

    explicit Form1(QWidget* parent = nullptr);
    ~Form1() override;

    // Replaces the default report (ShowFailureMessage, then the event loop
    // ends with exit status 1). Tests use it to see the report without a
    // modal box.
    void SetFailureHandler(FailureHandler handler);
    // The default report's box: a modal critical message box with `message`,
    // also written to standard error. Returns when the user dismisses it.
    static void ShowFailureMessage(QWidget* parent, const QString& message);

    bool PeriodInMicroseconds() const { return m_periodInMicroseconds; }
    // How the frames are being found: bytes dropped as part of no frame, pauses.
    const FrameFinder& Finder() const { return m_frames.Finder(); }

    void SetFrequencyText(const QString& text) override;
    void SetPeriodText(const QString& text) override;
    void SetUnitText(const QString& text) override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // Event handlers.
    void Load();
    void Unload();
    void Command1Click();
    void Command2Click();
    void Command3Click();
    void Timer1Timer();
    void Comm1DeviceLost(const QString& message);

    void Fail(const QString& message);

    QLineEdit* m_text1 = nullptr;
    QLabel* m_label1 = nullptr;
    QPushButton* m_command3 = nullptr;
    QLineEdit* m_text2 = nullptr;
    QLabel* m_label2 = nullptr;
    QPushButton* m_command2 = nullptr;
    QPushButton* m_command1 = nullptr;
    QRadioButton* m_option1 = nullptr;
    QRadioButton* m_option2 = nullptr;
    QTimer* m_timer1 = nullptr;
    FoundFrames m_frames;
    CounterPort m_comm1;

    bool m_periodInMicroseconds = false;
    FailureHandler m_failureHandler;
};

} // namespace freqcounter
