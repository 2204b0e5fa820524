// mkdemodisc <out-dir>: writes the demo disc demo.cue/demo.bin into out-dir.
#include "platform/mci/DiscImageWriter.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTextStream>

// Returns 2 for a bad command line, 1 for a bad folder or failed write, and 0 on success.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTextStream err(stderr);
    const QStringList args = app.arguments();
    // The program name counts, so one operand gives size 2; testing size first keeps at(1) in
    // range. A leading dash, as in --help, gets the usage text.
    if (args.size() != 2 || args.at(1).isEmpty() || args.at(1).startsWith(QLatin1Char('-'))) {
        err << "usage: mkdemodisc <out-dir>\n";
        return 2;
    }
    const QString dir = args.at(1);
    if (!QFileInfo(dir).isDir()) {
        err << "mkdemodisc: " << dir << " is not a folder\n";
        return 1;
    }
    QString error;
    if (!mci::DiscImageWriter::Write(dir, QStringLiteral("demo"), mci::DiscImageWriter::DemoTracks(),
                                     &error)) {
        err << "mkdemodisc: " << error << "\n";
        return 1;
    }
    return 0;
}
