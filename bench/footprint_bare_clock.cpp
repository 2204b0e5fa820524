// The floor that bench_footprint measures the program against: a bare Qt
// window whose one label shows the time of day in the locale's long format,
// once a second. It links Qt Widgets and nothing else.
#include <QApplication>
#include <QLabel>
#include <QLocale>
#include <QTime>
#include <QTimer>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QLabel label;
    label.setWindowTitle(QStringLiteral("Bare clock"));
    label.setAlignment(Qt::AlignCenter);
    label.resize(240, 60);
    auto show = [&label] { label.setText(QLocale().toString(QTime::currentTime(), QLocale::LongFormat)); };
    show();
    QTimer tick;
    tick.setInterval(1000);
    QObject::connect(&tick, &QTimer::timeout, &label, show);
    tick.start();
    label.show();
    return app.exec();
}
