// The inputs on which the fuzzers (fuzz/, scripts/fuzz.sh) once found a
// crash, a hang, a leak or a disc that did not hold together, each opened
// again the fuzzers' way: tests/fuzz-regressions/<way>/<input>, the way
// being the fuzzer's (cue, toc, nrg, flac, wav, aiff, folder). Each must
// open as a disc that holds together or be refused with a text; under the
// sanitizers nothing may be read or written out of bounds, freed twice or
// leaked on the way.
#include "FuzzHarness.h"

#include <QDirIterator>
#include <QFile>
#include <QTest>

class TestMciFuzzRegressions : public QObject
{
    Q_OBJECT
private slots:
    void inputsOpenOrAreRefused_data()
    {
        QTest::addColumn<QString>("file");
        QDirIterator it(QStringLiteral(DAWNREEL_FUZZ_REGRESSIONS), QDir::Files, QDirIterator::Subdirectories);
        QStringList files;
        while (it.hasNext())
            files << it.next();
        files.sort();
        for (const QString &file : files) {
            const QString row = file.mid(int(qstrlen(DAWNREEL_FUZZ_REGRESSIONS)) + 1);
            QTest::newRow(qPrintable(row)) << file;
        }
        if (files.isEmpty())
            QTest::newRow("no inputs") << QString();
    }
    void inputsOpenOrAreRefused()
    {
        QFETCH(QString, file);
        QVERIFY2(!file.isEmpty(), "tests/fuzz-regressions holds no inputs");
        const QByteArray way = QFileInfo(file).dir().dirName().toLatin1();
        QVERIFY2(fuzzing::wayNamed(way), qPrintable(QStringLiteral("%1 is in no fuzzer's folder").arg(file)));
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QString fault = fuzzing::openInput(*fuzzing::wayNamed(way), f.readAll());
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
    }
};

QTEST_GUILESS_MAIN(TestMciFuzzRegressions)
#include "tst_mci_fuzzregressions.moc"
