// The executable's version record: its fields, and its text in the ELF section
// ".dawnreel.version" of a linked program.
#include <QtTest>

#include "platform/sys/VersionInfo.h"

namespace {

// Checks the version record both in memory and as bytes inside a linked executable. The in-memory
// tests read the text through recordText, and parseRecord turns it into a map of key to value,
// with an empty map standing for a bad record. The section test leaves the parser out: it has
// objcopy dump the section to a file and compares the raw bytes with the same RecordText. Qt Test
// runs each function that has a _data partner once per row of that table, so a wrong field is
// reported under its row's name.
QMap<QString, QString> parseRecord(const QString &text)
{
    QMap<QString, QString> fields;
    for (const QString &line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // Only the first '=' separates key from value, so "A=b=c" gives key "A" and value "b=c". A
        // line without any '=' yields -1 and is rejected.
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0 || fields.contains(line.left(eq)))
            return {}; // a malformed or repeated line spoils the record
        fields.insert(line.left(eq), line.mid(eq + 1));
    }
    return fields;
}

QString recordText()
{
    // The view's own length is used, not a search for a NUL. Latin-1 maps each byte to one
    // character of the same code, so a stray byte above 0x7F still reaches the check in
    // recordIsPlainLines.
    const std::string_view t = sys::version::RecordText();
    return QString::fromLatin1(t.data(), qsizetype(t.size()));
}

} // namespace

class TestVersionInfo : public QObject
{
    Q_OBJECT
private slots:
    // Values are compared as exact text, so "0x3f" would not match "0x3F". A new field needs a row
    // here and a higher count in recordIsPlainLines.
    void fields_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::newRow("fixed file version") << "FixedFileVersion"
                                            << "4.0.44.24";
        QTest::newRow("fixed product version") << "FixedProductVersion"
                                               << "4.0.44.24";
        QTest::newRow("flags mask") << "FileFlagsMask"
                                    << "0x3F";
        QTest::newRow("flags") << "FileFlags"
                               << "0x00";
        QTest::newRow("os") << "FileOS"
                            << "0x00000004";
        QTest::newRow("type") << "FileType"
                              << "0x00000001";
        QTest::newRow("subtype") << "FileSubtype"
                                 << "0x00000000";
        QTest::newRow("translation") << "Translation"
                                     << "0x0409 0x04E4";
        QTest::newRow("file version") << "FileVersion"
                                      << "4.0.44.24";
        QTest::newRow("product version") << "ProductVersion"
                                         << "4.0.44.24";
        QTest::newRow("description") << "FileDescription"
                                     << "Cd-Rom Playing Alarm Clock System";
        QTest::newRow("product name") << "ProductName"
                                      << "Dawnreel 3.0";
        QTest::newRow("internal name") << "InternalName"
                                       << "Dawnreel 3.0";
        QTest::newRow("original file name, no extension") << "OriginalFilename"
                                                          << "Dawnreel 3.0";
        QTest::newRow("comments, two blanks") << "Comments"
                                              << "Wake up the Right Way!  To Music...";
        QTest::newRow("company") << "CompanyName"
                                 << "Quellmore";
        QTest::newRow("copyright") << "LegalCopyright"
                                   << "Copyright (C) Quellmore";
        QTest::newRow("trademarks") << "LegalTrademarks"
                                    << "";
    }
    void fields()
    {
        QFETCH(QString, key);
        QFETCH(QString, value);
        const QMap<QString, QString> record = parseRecord(recordText());
        QVERIFY2(!record.isEmpty(), "the record holds a malformed or repeated line");
        // QMap::value returns an empty string for a missing key, so presence is checked first;
        // otherwise a lost field could pass as an empty one.
        QVERIFY2(record.contains(key), qPrintable(key));
        QCOMPARE(record.value(key), value);
    }

    void recordIsPlainLines()
    {
        const QString text = recordText();
        // The parser accepts a last line without a line feed, so the ending is checked separately
        // here; an empty text fails as well.
        QVERIFY(text.endsWith(QLatin1Char('\n')));
        for (const QChar c : text)
            QVERIFY2(c == QLatin1Char('\n') || (c.unicode() >= 0x20 && c.unicode() < 0x7F),
                     "only printable ASCII and line feeds");
        // The count matches the 18 rows of fields_data. It catches an extra key, which the
        // row-by-row lookups would not notice.
        QCOMPARE(parseRecord(text).size(), 18);
    }

    // The section as a tool outside the program reads it: the record's text
    // and its terminating NUL.
    void sectionInExecutable_data()
    {
        QTest::addColumn<QString>("program");
        QTest::newRow("this test program") << QCoreApplication::applicationFilePath();
        // When the variable is unset the path is empty, and only this row is skipped.
        QTest::newRow("dawnreel") << qEnvironmentVariable("DAWNREEL_EXE");
    }
    void sectionInExecutable()
    {
        QFETCH(QString, program);
        if (program.isEmpty() || !QFileInfo::exists(program))
            QSKIP("the program is not built");
        const QString objcopy = QStandardPaths::findExecutable(QStringLiteral("objcopy"));
        if (objcopy.isEmpty())
            QSKIP("objcopy is not installed");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString dump = dir.filePath(QStringLiteral("record.txt"));
        // objcopy writes an output file too; keep it in the temporary folder.
        QProcess p;
        // The arguments go as a list without a shell, so blanks in the paths need no quoting.
        p.start(objcopy, {QStringLiteral("--dump-section"), QStringLiteral(".dawnreel.version=") + dump,
                          program, dir.filePath(QStringLiteral("copy"))});
        // False here means that objcopy did not start or ran longer than 60 seconds.
        QVERIFY(p.waitForFinished(60000));
        // objcopy only warns about a missing section; the dump is then absent.
        QVERIFY2(p.exitCode() == 0 && QFileInfo::exists(dump),
                 qPrintable(QStringLiteral("no .dawnreel.version section in %1: %2")
                                .arg(program, QString::fromLocal8Bit(p.readAllStandardError()))));
        QFile f(dump);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const std::string_view t = sys::version::RecordText();
        // The view's length excludes the NUL, so it is added: a record of n bytes must give a dump
        // of exactly n + 1. The expected text comes from this test program, so another program
        // passes only if it carries the identical record.
        QCOMPARE(f.readAll(), QByteArray(t.data(), qsizetype(t.size())) + '\0');
    }
};

// No GUI is needed, but the QCoreApplication created here is, since applicationFilePath depends on
// it.
QTEST_GUILESS_MAIN(TestVersionInfo)
#include "tst_versioninfo.moc"
