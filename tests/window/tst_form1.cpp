// SPDX-License-Identifier: MIT
#include "counter_port.h"
#include "cpu_time.h"
#include "form1.h"
#include "port_override.h"
#include "pty_pair.h"

#include <QAccessible>
#include <QApplication>
#include <QFontInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <memory>

using namespace freqcounter;
using namespace std::chrono_literals;
using freqcounter::test::CpuTime;
using freqcounter::test::IdleCpuLimit;
using freqcounter::test::PortOverride;
using freqcounter::test::PtyPair;

namespace {

// How long a test waits for bytes to cross the pty and a tick to show them:
// generous, for a loaded machine.
constexpr int WaitLimitMs = 10'000;

const QByteArray Frame1000Hz = QByteArray::fromHex("e80300");
const QByteArray FrameOutOfRange = QByteArray::fromHex("3f420f");

// The window's controls, found as any user of Form1 finds them: by name.
struct Controls
{
    explicit Controls(const Form1& form)
        : text1(form.findChild<QLineEdit*>(QStringLiteral("Text1"))),
          text2(form.findChild<QLineEdit*>(QStringLiteral("Text2"))),
          label1(form.findChild<QLabel*>(QStringLiteral("Label1"))),
          label2(form.findChild<QLabel*>(QStringLiteral("Label2"))),
          command1(form.findChild<QPushButton*>(QStringLiteral("Command1"))),
          command2(form.findChild<QPushButton*>(QStringLiteral("Command2"))),
          command3(form.findChild<QPushButton*>(QStringLiteral("Command3"))),
          option1(form.findChild<QRadioButton*>(QStringLiteral("Option1"))),
          option2(form.findChild<QRadioButton*>(QStringLiteral("Option2"))),
          timer1(form.findChild<QTimer*>(QStringLiteral("Timer1")))
    {
    }

    bool Complete() const
    {
        return text1 && text2 && label1 && label2 && command1 && command2 && command3 && option1 &&
               option2 && timer1;
    }

    QLineEdit* text1;
    QLineEdit* text2;
    QLabel* label1;
    QLabel* label2;
    QPushButton* command1;
    QPushButton* command2;
    QPushButton* command3;
    QRadioButton* option1;
    QRadioButton* option2;
    QTimer* timer1;
};

// Every failure the window reports, instead of a modal box and the end of the program.
struct FailureLog
{
    void Attach(Form1& form)
    {
        form.SetFailureHandler([this](const QString& message) { messages << message; });
    }
    QStringList messages;
};

void Click(QWidget* widget)
{
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
}

bool IsReadoutGreen(QRgb pixel)
{
    return qGreen(pixel) > 160 && qRed(pixel) < 90 && qBlue(pixel) < 90;
}

// The columns of a rendered readout that show text, as [first, last].
std::pair<int, int> GreenColumns(const QImage& image)
{
    int first = image.width();
    int last = -1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (IsReadoutGreen(image.pixel(x, y))) {
                first = std::min(first, x);
                last = std::max(last, x);
            }
    return {first, last};
}

} // namespace

class TestForm1 : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void startState();
    void controlRectangles_data();
    void controlRectangles();
    void fixedSizeAndWindowFlags();
    void readoutAndLabelStyle_data();
    void readoutAndLabelStyle();
    void readingsShowEveryDigit_data();
    void readingsShowEveryDigit();
    void captionsFit();
    void renderedLayoutFollowsScale();
    void tabChainAndInitialFocus();
    void exactlyOnePortChosen();
    void accessibility();
    void typedKeys();
    void startOnCom2();
    void startFrameStop();
    void stopThenStartOnOtherPort();
    void captionWithAcceleratorMarker();
    void microsecondsChosenWhileStopped();
    void closingWindow_data();
    void closingWindow();
    void openFailure_data();
    void openFailure();
    void openFailureShowsCriticalBox();
    void deviceLostWhileRunning();

private:
    std::unique_ptr<PtyPair> m_pty1;
    std::unique_ptr<PtyPair> m_pty2;
    std::unique_ptr<PortOverride> m_com1;
    std::unique_ptr<PortOverride> m_com2;
};

void TestForm1::initTestCase()
{
    QLocale::setDefault(QLocale::c());
}

// Every test runs the real window over two real pseudo-terminals standing in
// for COM1 and COM2.
void TestForm1::init()
{
    m_pty1 = std::make_unique<PtyPair>();
    m_pty2 = std::make_unique<PtyPair>();
    QVERIFY(m_pty1->IsValid() && m_pty2->IsValid());
    m_com1 = std::make_unique<PortOverride>(1, m_pty1->SlavePath());
    m_com2 = std::make_unique<PortOverride>(2, m_pty2->SlavePath());
}

void TestForm1::cleanup()
{
    m_com1.reset();
    m_com2.reset();
    m_pty1.reset();
    m_pty2.reset();
}

void TestForm1::startState()
{
    Form1 form;
    const Controls c(form);
    QVERIFY(c.Complete());

    QCOMPARE(form.windowTitle(), QStringLiteral("Frequency Counter"));
    QCOMPARE(c.text1->text(), QStringLiteral("000000"));
    QCOMPARE(c.text2->text(), QStringLiteral("000000"));
    QCOMPARE(c.label1->text(), QStringLiteral("Hz"));
    QCOMPARE(c.label2->text(), QString());
    QCOMPARE(c.command3->text(), QStringLiteral("START"));
    QCOMPARE(c.command2->text(), QStringLiteral("mS"));
    QCOMPARE(c.command1->text(), QStringLiteral("uS"));
    QCOMPARE(c.option1->text(), QStringLiteral("COM1"));
    QCOMPARE(c.option2->text(), QStringLiteral("COM2"));
    QVERIFY(c.option1->isChecked());
    QVERIFY(!c.option2->isChecked());
    QVERIFY(c.option1->isEnabled() && c.option2->isEnabled());
    QVERIFY(c.text1->isReadOnly());
    QVERIFY(!c.text2->isReadOnly());
    QCOMPARE(c.text1->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
    QCOMPARE(c.text2->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
    QVERIFY(!form.PeriodInMicroseconds());

    // The poll timer runs from the start; with the port closed its ticks do nothing.
    QVERIFY(c.timer1->isActive());
    QCOMPARE(c.timer1->intervalAsDuration(), 50ms);
    QVERIFY(!m_pty1->IsDeviceHeld());
    QVERIFY(!m_pty2->IsDeviceHeld());
}

void TestForm1::controlRectangles_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("rect");
    QTest::newRow("Text1") << QStringLiteral("Text1") << QRect(8, 8, 121, 45);
    QTest::newRow("Label1") << QStringLiteral("Label1") << QRect(136, 16, 41, 33);
    QTest::newRow("Command3") << QStringLiteral("Command3") << QRect(176, 8, 49, 25);
    QTest::newRow("Text2") << QStringLiteral("Text2") << QRect(8, 64, 123, 44);
    QTest::newRow("Label2") << QStringLiteral("Label2") << QRect(136, 72, 41, 33);
    QTest::newRow("Command2") << QStringLiteral("Command2") << QRect(184, 56, 41, 25);
    QTest::newRow("Command1") << QStringLiteral("Command1") << QRect(184, 88, 41, 25);
    QTest::newRow("Option1") << QStringLiteral("Option1") << QRect(16, 120, 57, 17);
    QTest::newRow("Option2") << QStringLiteral("Option2") << QRect(16, 136, 57, 17);
}

void TestForm1::controlRectangles()
{
    QFETCH(QString, name);
    QFETCH(QRect, rect);

    Form1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const auto* control = form.findChild<QWidget*>(name);
    QVERIFY(control);
    QCOMPARE(control->geometry(), rect);
    QVERIFY(control->isVisible());
    QVERIFY(form.rect().contains(control->geometry()));
}

void TestForm1::fixedSizeAndWindowFlags()
{
    Form1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    QCOMPARE(form.size(), QSize(236, 158));
    QCOMPARE(form.minimumSize(), QSize(236, 158));
    QCOMPARE(form.maximumSize(), QSize(236, 158));
    form.resize(400, 300);
    QCOMPARE(form.size(), QSize(236, 158));

    const Qt::WindowFlags flags = form.windowFlags();
    QCOMPARE(flags & Qt::WindowType_Mask, Qt::Window);
    QVERIFY(flags.testFlag(Qt::CustomizeWindowHint));
    QVERIFY(flags.testFlag(Qt::WindowTitleHint));
    QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));

    const QIcon icon = form.windowIcon();
    QVERIFY(!icon.isNull());
    QCOMPARE(icon.availableSizes(), QList<QSize>{QSize(32, 32)});
}

void TestForm1::readoutAndLabelStyle_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("pointSize");
    QTest::addColumn<QStringList>("families");
    const QStringList readoutFamilies{QStringLiteral("Arial"), QStringLiteral("Liberation Sans")};
    const QStringList labelFamilies{QStringLiteral("MS Sans Serif"),
                                    QStringLiteral("Microsoft Sans Serif"),
                                    QStringLiteral("Liberation Sans")};
    QTest::newRow("Text1") << QStringLiteral("Text1") << 24 << readoutFamilies;
    QTest::newRow("Text2") << QStringLiteral("Text2") << 24 << readoutFamilies;
    QTest::newRow("Label1") << QStringLiteral("Label1") << 18 << labelFamilies;
    QTest::newRow("Label2") << QStringLiteral("Label2") << 18 << labelFamilies;
}

void TestForm1::readoutAndLabelStyle()
{
    QFETCH(QString, name);
    QFETCH(int, pointSize);
    QFETCH(QStringList, families);

    Form1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    auto* control = form.findChild<QWidget*>(name);
    QVERIFY(control);

    // The font asked for, and the one actually drawn: one of the named
    // families, never a fallback the machine happened to pick.
    QCOMPARE(control->font().pointSize(), pointSize);
    const QFontInfo drawn(control->font());
    QVERIFY2(families.contains(drawn.family()), qPrintable(drawn.family()));
    QCOMPARE(drawn.pointSize(), pointSize);
    QCOMPARE(drawn.weight(), int(QFont::Normal));
    QVERIFY(!drawn.italic());

    if (!qobject_cast<QLineEdit*>(control))
        return;
    QCOMPARE(control->palette().color(QPalette::Text), QColor(0, 255, 0));
    QCOMPARE(control->palette().color(QPalette::Base), QColor(0, 0, 0));
    // What the style really paints: pure green digits on black.
    const QImage image = control->grab().toImage();
    const QPoint inside(image.width() / 2, 6);
    QCOMPARE(QColor(image.pixel(inside)), QColor(0, 0, 0));
    bool pureGreen = false;
    for (int y = 0; y < image.height() && !pureGreen; ++y)
        for (int x = 0; x < image.width() && !pureGreen; ++x)
            pureGreen = QColor(image.pixel(x, y)) == QColor(0, 255, 0);
    QVERIFY(pureGreen);
}

void TestForm1::readingsShowEveryDigit_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("fullSize"); // shown at the readout's own 24 pt
    QTest::newRow("frequency at start")
        << QStringLiteral("Text1") << QStringLiteral("000000") << true;
    QTest::newRow("highest frequency")
        << QStringLiteral("Text1") << QStringLiteral("999998") << true;
    QTest::newRow("period at start") << QStringLiteral("Text2") << QStringLiteral("000000") << true;
    QTest::newRow("short period") << QStringLiteral("Text2") << QStringLiteral("0.00100") << true;
    QTest::newRow("out of range") << QStringLiteral("Text2") << QStringLiteral("HELLO") << true;
    QTest::newRow("longest milliseconds")
        << QStringLiteral("Text2") << QStringLiteral("1000.00000") << false;
    QTest::newRow("longest microseconds")
        << QStringLiteral("Text2") << QStringLiteral("1000000.00000") << false;
}

// A period is often wider than its box at 24 pt; scrolled to its end it would
// read as a different number. Every digit of a reading must be on screen.
void TestForm1::readingsShowEveryDigit()
{
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(bool, fullSize);

    Form1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    auto* readout = form.findChild<QLineEdit*>(name);
    QVERIFY(readout);
    if (name == QLatin1String("Text1"))
        form.SetFrequencyText(text);
    else
        form.SetPeriodText(text);
    QCOMPARE(readout->text(), text);
    QCOMPARE(readout->font().pointSize() == 24, fullSize);

    // The drawn text spans the whole advance of the string in the font used:
    // a clipped or scrolled text would cover only the visible part.
    const QImage image = readout->grab().toImage();
    const qreal scale = image.devicePixelRatio();
    const auto [firstPixel, lastPixel] = GreenColumns(image);
    const int first = int(firstPixel / scale);
    const int last = int(lastPixel / scale);
    const int drawnWidth = last - first + 1;
    const int advance = readout->fontMetrics().horizontalAdvance(text);
    QVERIFY2(drawnWidth >= advance - 6 && first > 0 && last < readout->width() - 1,
             qPrintable(QStringLiteral("drawn %1..%2 of %3 px, advance %4")
                            .arg(first)
                            .arg(last)
                            .arg(readout->width())
                            .arg(advance)));

    // The next short reading is back at full size.
    form.SetFrequencyText(QStringLiteral("1000"));
    form.SetPeriodText(QStringLiteral("1.00000"));
    QCOMPARE(readout->font().pointSize(), 24);
}

void TestForm1::captionsFit()
{
    Form1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const Controls c(form);
    QVERIFY(c.Complete());

    for (const QString& unit : {QStringLiteral("Hz"), QStringLiteral("uS"), QStringLiteral("mS")})
        QVERIFY2(c.label2->fontMetrics().horizontalAdvance(unit) <= c.label2->width(),
                 qPrintable(unit));
    // The room the style leaves for a caption inside the button's frame.
    const auto fitsButton = [](QPushButton* button, const QString& caption) {
        QStyleOptionButton option;
        option.initFrom(button);
        const QRect room =
            button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
        return button->fontMetrics().horizontalAdvance(caption) <= room.width() &&
               button->fontMetrics().height() <= room.height();
    };
    QVERIFY(fitsButton(c.command3, QStringLiteral("START")));
    QVERIFY(fitsButton(c.command3, QStringLiteral("STOP")));
    QVERIFY(fitsButton(c.command1, QStringLiteral("uS")));
    QVERIFY(fitsButton(c.command2, QStringLiteral("mS")));
    // A radio button's caption sits beside its indicator, in the room the style leaves.
    for (QRadioButton* option : {c.option1, c.option2}) {
        QStyleOptionButton buttonOption;
        buttonOption.initFrom(option);
        const QRect room =
            option->style()->subElementRect(QStyle::SE_RadioButtonContents, &buttonOption, option);
        const int advance = option->fontMetrics().horizontalAdvance(option->text());
        QVERIFY2(advance <= room.width() && option->fontMetrics().height() <= room.height(),
                 qPrintable(QStringLiteral("%1: %2 px in %3x%4")
                                .arg(option->text())
                                .arg(advance)
                                .arg(room.width())
                                .arg(room.height())));
    }
}

// With a scale factor (QT_SCALE_FACTOR=2 in a second run of this test) the
// window keeps its layout in device-independent pixels and is drawn larger.
void TestForm1::renderedLayoutFollowsScale()
{
    const QByteArray requested = qgetenv("QT_SCALE_FACTOR");
    Form1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const qreal scale = form.devicePixelRatioF();
    if (!requested.isEmpty())
        QCOMPARE(scale, requested.toDouble());

    const QImage image = form.grab().toImage();
    QCOMPARE(image.size(), (QSizeF(236, 158) * scale).toSize());
    QCOMPARE(form.findChild<QWidget*>(QStringLiteral("Text1"))->geometry(), QRect(8, 8, 121, 45));
    const auto at = [&](int x, int y) {
        return QColor(image.pixel(QPoint(int(x * scale), int(y * scale))));
    };
    // Black inside the readouts, the window's own colour just outside them.
    QCOMPARE(at(12, 12), QColor(Qt::black));
    QCOMPARE(at(12, 68), QColor(Qt::black));
    QVERIFY(at(4, 4) != QColor(Qt::black));
    QVERIFY(at(4, 60) != QColor(Qt::black));
    QVERIFY(at(140, 12) != QColor(Qt::black));
}

void TestForm1::tabChainAndInitialFocus()
{
    Form1 form;
    form.show();
    form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    const Controls c(form);
    QVERIFY(c.Complete());
    QCOMPARE(QApplication::focusWidget(), c.command1);

    // The radio group is one stop in the chain, at its chosen button; the
    // arrow keys move within it.
    const auto tabRound = [] {
        QStringList visited;
        for (int i = 0; i < 6; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            visited << QApplication::focusWidget()->objectName();
        }
        return visited;
    };
    QCOMPARE(tabRound(), (QStringList{QStringLiteral("Command2"), QStringLiteral("Command3"),
                                      QStringLiteral("Option1"), QStringLiteral("Text1"),
                                      QStringLiteral("Text2"), QStringLiteral("Command1")}));
    Click(c.option2);
    QCOMPARE(QApplication::focusWidget(), c.option2);
    QCOMPARE(tabRound(), (QStringList{QStringLiteral("Text1"), QStringLiteral("Text2"),
                                      QStringLiteral("Command1"), QStringLiteral("Command2"),
                                      QStringLiteral("Command3"), QStringLiteral("Option2")}));
    // Backwards the same way.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QCOMPARE(QApplication::focusWidget(), c.command3);

    QCOMPARE(c.label1->focusPolicy(), Qt::NoFocus);
    QCOMPARE(c.label2->focusPolicy(), Qt::NoFocus);
}

void TestForm1::exactlyOnePortChosen()
{
    Form1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const Controls c(form);
    QVERIFY(c.Complete());
    const auto chosen = [&] {
        return QStringLiteral("%1%2")
            .arg(int(c.option1->isChecked()))
            .arg(int(c.option2->isChecked()));
    };

    QCOMPARE(chosen(), QStringLiteral("10"));
    Click(c.option2);
    QCOMPARE(chosen(), QStringLiteral("01"));
    Click(c.option2); // a second click does not leave no choice
    QCOMPARE(chosen(), QStringLiteral("01"));
    c.option1->setFocus();
    QTest::keyClick(c.option1, Qt::Key_Space);
    QCOMPARE(chosen(), QStringLiteral("10"));
}

void TestForm1::accessibility()
{
    Form1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const Controls c(form);
    QVERIFY(c.Complete());

    QCOMPARE(c.text1->accessibleName(), QStringLiteral("Frequency"));
    QCOMPARE(c.text2->accessibleName(), QStringLiteral("Period"));
    form.SetUnitText(QStringLiteral("uS"));
    QAccessibleInterface* unit = QAccessible::queryAccessibleInterface(c.label2);
    QVERIFY(unit);
    QCOMPARE(unit->text(QAccessible::Name), QStringLiteral("uS"));
    QCOMPARE(unit->text(QAccessible::Description), QStringLiteral("Period unit"));

    // The port choices say which device they stand for on this machine.
    QVERIFY2(c.option1->toolTip().contains(m_pty1->SlavePath()), qPrintable(c.option1->toolTip()));
    QVERIFY2(c.option2->toolTip().contains(m_pty2->SlavePath()), qPrintable(c.option2->toolTip()));
}

void TestForm1::typedKeys()
{
    Form1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const Controls c(form);
    QVERIFY(c.Complete());
    Click(c.command3);
    QVERIFY(m_pty1->IsDeviceHeld());

    c.text1->setFocus();
    QTest::keyClicks(c.text1, QStringLiteral("123"));
    QTest::keyClick(c.text1, Qt::Key_Backspace);
    QCOMPARE(c.text1->text(), QStringLiteral("000000"));

    c.text2->setFocus();
    QTest::keyClick(c.text2, Qt::Key_End);
    QTest::keyClicks(c.text2, QStringLiteral("42"));
    QCOMPARE(c.text2->text(), QStringLiteral("00000042"));
    QTest::qWait(300); // several ticks with nothing waiting at the port
    QCOMPARE(c.text2->text(), QStringLiteral("00000042"));

    QVERIFY(m_pty1->Write(Frame1000Hz));
    QTRY_COMPARE_WITH_TIMEOUT(c.text2->text(), QStringLiteral("1.00000"), WaitLimitMs);
}

void TestForm1::startOnCom2()
{
    Form1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const Controls c(form);
    QVERIFY(c.Complete());

    Click(c.option2);
    Click(c.command3);
    QVERIFY(m_pty2->IsDeviceHeld());
    QVERIFY(!m_pty1->IsDeviceHeld());
    QCOMPARE(c.command3->text(), QStringLiteral("STOP"));
    QVERIFY(!c.option1->isEnabled());
    QVERIFY(!c.option2->isEnabled());
    QVERIFY(c.timer1->isActive());

    QVERIFY(m_pty1->Write(QByteArray::fromHex("010000")));
    QVERIFY(m_pty2->WriteAfterPause(Frame1000Hz));
    QTRY_COMPARE_WITH_TIMEOUT(c.text1->text(), QStringLiteral("1000"), WaitLimitMs);
    QCOMPARE(c.text2->text(), QStringLiteral("1.00000"));
    QCOMPARE(c.label2->text(), QStringLiteral("mS"));
}

void TestForm1::startFrameStop()
{
    Form1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const Controls c(form);
    QVERIFY(c.Complete());

    Click(c.command3);
    QVERIFY(m_pty1->IsDeviceHeld());
    QVERIFY(m_pty1->WriteAfterPause(Frame1000Hz));
    QTRY_COMPARE_WITH_TIMEOUT(c.label2->text(), QStringLiteral("mS"), WaitLimitMs);
    QCOMPARE(c.text1->text(), QStringLiteral("1000"));
    QCOMPARE(c.text2->text(), QStringLiteral("1.00000"));

    Click(c.command3);
    QCOMPARE(c.command3->text(), QStringLiteral("START"));
    QCOMPARE(c.text1->text(), QStringLiteral("000000"));
    QCOMPARE(c.text2->text(), QStringLiteral("000000"));
    QCOMPARE(c.label2->text(), QStringLiteral("mS"));
    QVERIFY(c.option1->isEnabled() && c.option2->isEnabled());
    QVERIFY(!c.timer1->isActive());
    QVERIFY(!m_pty1->IsDeviceHeld());

    // Stopped means stopped: a frame sent now shows nowhere.
    QVERIFY(m_pty1->Write(Frame1000Hz));
    QTest::qWait(300);
    QCOMPARE(c.text1->text(), QStringLiteral("000000"));
}

void TestForm1::captionWithAcceleratorMarker()
{
    Form1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const Controls c(form);
    QVERIFY(c.Complete());

    // What a desktop that adds keyboard accelerators makes of the captions.
    c.command3->setText(QStringLiteral("ST&ART"));
    Click(c.command3);
    QVERIFY(m_pty1->IsDeviceHeld());
    QCOMPARE(c.command3->text(), QStringLiteral("STOP"));

    c.command3->setText(QStringLiteral("&STOP"));
    Click(c.command3);
    QVERIFY(!m_pty1->IsDeviceHeld());
    QCOMPARE(c.command3->text(), QStringLiteral("START"));
}

void TestForm1::stopThenStartOnOtherPort()
{
    Form1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const Controls c(form);
    QVERIFY(c.Complete());

    Click(c.command3);
    QVERIFY(m_pty1->IsDeviceHeld());
    Click(c.command3);
    QVERIFY(!m_pty1->IsDeviceHeld());

    Click(c.option2);
    Click(c.command3);
    QVERIFY(m_pty2->IsDeviceHeld());
    QVERIFY(!m_pty1->IsDeviceHeld());
    QVERIFY(m_pty2->WriteAfterPause(QByteArray::fromHex("a08601")));
    QTRY_COMPARE_WITH_TIMEOUT(c.text1->text(), QStringLiteral("100000"), WaitLimitMs);
    QCOMPARE(c.text2->text(), QStringLiteral("0.01000"));
}

void TestForm1::microsecondsChosenWhileStopped()
{
    Form1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const Controls c(form);
    QVERIFY(c.Complete());

    Click(c.command1);
    QVERIFY(form.PeriodInMicroseconds());
    QCOMPARE(c.text1->text(), QStringLiteral("000000"));
    QCOMPARE(c.text2->text(), QStringLiteral("000000"));
    QCOMPARE(c.label2->text(), QString());

    Click(c.command3);
    QVERIFY(m_pty1->WriteAfterPause(FrameOutOfRange));
    QTRY_COMPARE_WITH_TIMEOUT(c.text2->text(), QStringLiteral("HELLO"), WaitLimitMs);
    QCOMPARE(c.text1->text(), QString());
    QCOMPARE(c.label2->text(), QString());

    QVERIFY(m_pty1->Write(Frame1000Hz));
    QTRY_COMPARE_WITH_TIMEOUT(c.text1->text(), QStringLiteral("1000"), WaitLimitMs);
    QCOMPARE(c.text2->text(), QStringLiteral("1000.00000"));
    QCOMPARE(c.label2->text(), QStringLiteral("uS"));

    // "mS" only sets the unit for the next reading.
    Click(c.command2);
    QVERIFY(!form.PeriodInMicroseconds());
    QCOMPARE(c.text2->text(), QStringLiteral("1000.00000"));
    QVERIFY(m_pty1->Write(Frame1000Hz));
    QTRY_COMPARE_WITH_TIMEOUT(c.label2->text(), QStringLiteral("mS"), WaitLimitMs);
    QCOMPARE(c.text2->text(), QStringLiteral("1.00000"));
}

void TestForm1::closingWindow_data()
{
    QTest::addColumn<int>("startStops"); // clicks on START/STOP before closing
    QTest::newRow("running") << 1;
    QTest::newRow("never started") << 0;
    QTest::newRow("stopped after a run") << 2;
}

void TestForm1::closingWindow()
{
    QFETCH(int, startStops);
    // Closing must not act on a port that is not open, nor leave a notifier behind.
    QTest::failOnWarning(
        QRegularExpression(QStringLiteral("QIODevice|QSerialPort|QSocketNotifier")));

    auto form = std::make_unique<Form1>();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    const Controls c(*form);
    QVERIFY(c.Complete());
    for (int i = 0; i < startStops; ++i)
        Click(c.command3);
    const bool running = startStops % 2 == 1;
    QCOMPARE(m_pty1->IsDeviceHeld(), running);

    // While stopped, another program may hold the device; closing the window
    // must leave it alone.
    CounterPort other;
    if (!running)
        QVERIFY2(other.OpenPort(1), qPrintable(other.ErrorText()));

    QVERIFY(form->close()); // the closing is never cancelled
    QVERIFY(!form->isVisible());
    if (running) {
        QVERIFY(!m_pty1->IsDeviceHeld());
        return;
    }
    QVERIFY(other.IsPortOpen());
    QVERIFY(m_pty1->Write(Frame1000Hz));
    QTRY_COMPARE_WITH_TIMEOUT(other.WaitingByteCount(), 3, WaitLimitMs);
    form.reset();
    QVERIFY(other.IsPortOpen());
}

void TestForm1::openFailure_data()
{
    QTest::addColumn<bool>("busy"); // else the device does not exist
    QTest::addColumn<QString>("cause");
    QTest::newRow("missing device") << false << QStringLiteral("no such device");
    QTest::newRow("device in use") << true << QStringLiteral("already in use");
}

void TestForm1::openFailure()
{
    QFETCH(bool, busy);
    QFETCH(QString, cause);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString device = busy ? m_pty1->SlavePath() : dir.filePath(QStringLiteral("ttyNONE"));
    const PortOverride com1(1, device);
    CounterPort holder;
    if (busy)
        QVERIFY2(holder.OpenPort(1), qPrintable(holder.ErrorText()));

    Form1 form;
    FailureLog failures;
    failures.Attach(form);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const Controls c(form);
    QVERIFY(c.Complete());

    Click(c.command3);
    QCOMPARE(failures.messages.size(), 1);
    const QString& message = failures.messages.first();
    QVERIFY2(message.contains(QStringLiteral("COM1")) && message.contains(device) &&
                 message.contains(cause),
             qPrintable(message));
    // The steps after the failed opening did not run, and nothing polls any more.
    QCOMPARE(c.command3->text(), QStringLiteral("START"));
    QVERIFY(c.option1->isEnabled() && c.option2->isEnabled());
    QVERIFY(!c.timer1->isActive());
    if (busy)
        QVERIFY(holder.IsPortOpen());
}

// The real report: a modal critical box with the error text.
void TestForm1::openFailureShowsCriticalBox()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString device = dir.filePath(QStringLiteral("ttyNONE"));
    const PortOverride com1(1, device);

    Form1 form;
    bool reported = false;
    form.SetFailureHandler([&](const QString& message) {
        Form1::ShowFailureMessage(&form, message);
        reported = true;
    });
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const Controls c(form);
    QVERIFY(c.Complete());

    // The box blocks in its own event loop; look at it from there, then dismiss it.
    QString boxText;
    QMessageBox::Icon boxIcon = QMessageBox::NoIcon;
    bool boxModal = false;
    QTimer watcher;
    int waitedMs = 0;
    connect(&watcher, &QTimer::timeout, &form, [&] {
        waitedMs += 20;
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) {
            if (waitedMs > WaitLimitMs) // never hang the run
                for (QWidget* w : QApplication::topLevelWidgets())
                    if (auto* other = qobject_cast<QMessageBox*>(w))
                        other->reject();
            return;
        }
        boxText = box->text();
        boxIcon = box->icon();
        boxModal = box->isModal();
        watcher.stop();
        box->accept();
    });
    watcher.start(20);
    Click(c.command3);

    QVERIFY(reported);
    QCOMPARE(boxIcon, QMessageBox::Critical);
    QVERIFY(boxModal);
    QVERIFY2(boxText.contains(device) && boxText.contains(QStringLiteral("COM1")),
             qPrintable(boxText));
    QCOMPARE(c.command3->text(), QStringLiteral("START"));
}

void TestForm1::deviceLostWhileRunning()
{
    const QString device = m_pty1->SlavePath();
    Form1 form;
    FailureLog failures;
    failures.Attach(form);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const Controls c(form);
    QVERIFY(c.Complete());
    Click(c.command3);
    QVERIFY(m_pty1->IsDeviceHeld());

    m_pty1->CloseSlave();  // only the window holds the device end now
    m_pty1->CloseMaster(); // the line hangs up

    QTRY_COMPARE_WITH_TIMEOUT(failures.messages.size(), 1, WaitLimitMs);
    QVERIFY2(failures.messages.first().startsWith(
                 QStringLiteral("Lost the connection to COM1 (%1)").arg(device)),
             qPrintable(failures.messages.first()));
    QVERIFY(!c.timer1->isActive());

    // Nothing spins while the report is up: an idle second costs next to no
    // CPU and brings no second report.
    const auto before = CpuTime();
    QTest::qWait(1000);
    const auto spent = CpuTime() - before;
    QCOMPARE(failures.messages.size(), 1);
    QVERIFY2(spent < IdleCpuLimit,
             qPrintable(QStringLiteral("%1 us of CPU in an idle second").arg(spent.count())));
}

QTEST_MAIN(TestForm1)
#include "tst_form1.moc"
