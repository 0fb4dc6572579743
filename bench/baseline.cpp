// SPDX-License-Identifier: MIT
// The least a Qt 6 program of this kind costs: an empty window of the counter
// window's size, a QSerialPort on the same device (FREQCOUNTER_COM1) and a 50 ms
// timer that reads whatever waits and throws it away. Every figure of
// freqcounter is printed next to this one's.
//
// With --readouts it also shows each frame's count and period in two 24 pt
// line edits where freqcounter has its readouts: the least it costs to show the
// readings at all, to tell freqcounter's own overhead from the cost of drawing.
#include "form_layout.h"

#include <QApplication>
#include <QLineEdit>
#include <QSerialPort>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <memory>

using namespace std::chrono_literals;

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    const bool readouts = QApplication::arguments().contains(QStringLiteral("--readouts"));

    QWidget window;
    window.setWindowTitle(QStringLiteral("freqcounter baseline"));
    window.setFixedSize(freqcounter::form_layout::WindowSize);

    QSerialPort port;
    port.setPortName(qEnvironmentVariable("FREQCOUNTER_COM1"));
    port.setReadBufferSize(0);
    if (!port.open(QIODevice::ReadOnly) || !port.setBaudRate(1200)) {
        std::fprintf(stderr, "baseline: %s\n", qPrintable(port.errorString()));
        return 1;
    }

    // Only with --readouts: the plain baseline creates no child widget and loads no font.
    std::unique_ptr<QLineEdit> frequency;
    std::unique_ptr<QLineEdit> period;
    if (readouts) {
        QFont font;
        font.setFamilies({QStringLiteral("Arial"), QStringLiteral("Liberation Sans")});
        font.setPointSize(24);
        frequency = std::make_unique<QLineEdit>(&window);
        period = std::make_unique<QLineEdit>(&window);
        frequency->setGeometry(8, 8, 121, 45);
        period->setGeometry(8, 64, 123, 44);
        for (QLineEdit* edit : {frequency.get(), period.get()}) {
            edit->setFont(font);
            edit->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            // As freqcounter's: no focus, so no blinking cursor to draw.
            edit->setFocusPolicy(Qt::NoFocus);
        }
    }

    QTimer timer;
    timer.setInterval(50ms);
    QObject::connect(&timer, &QTimer::timeout, &port, [&port, &frequency, &period] {
        if (port.bytesAvailable() < 3)
            return;
        const QByteArray bytes = port.readAll();
        if (!frequency)
            return;
        const auto byte = [&bytes](int i) {
            return static_cast<unsigned>(static_cast<quint8>(bytes[i]));
        };
        const unsigned count = byte(0) | byte(1) << 8 | byte(2) << 16;
        frequency->setText(QString::number(count));
        period->setText(count ? QString::number(1000.0 / count, 'f', 5) : QStringLiteral("HELLO"));
    });
    timer.start();

    window.show();
    return QApplication::exec();
}
