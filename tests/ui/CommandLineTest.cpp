/*
 * Checks how CommandLine sorts an argument list into a request (run, help, version or unknown
 * option), and which argument it names as unknown. read builds a real argc and argv from a string
 * list. For Qt's own options, left_by_qt runs a separate probe program that hands the arguments to
 * the real Qt and prints what Qt leaves, one per line. The program's parse must agree with what Qt
 * takes. Options that Qt accepts only on xcb are checked against the probe only when the test runs
 * on xcb.
 */
#include "ui/CommandLine.h"
#include "UiTestSupport.h"

#include <QProcess>

#include <vector>

using namespace velquor;
using namespace velquor::test;

// The program's own options, and Qt's options told apart from typos as the real Qt tells them.
class CommandLineTest : public QObject {
    Q_OBJECT

  private slots:
    void requests_data();
    void requests();
    void qtOptionsGoToQt_data();
    void qtOptionsGoToQt();
    void lookalikesAreRefused_data();
    void lookalikesAreRefused();
    void usageSaysWhatAUserLooksFor();
};

namespace {

using Request = CommandLine::Request;

CommandLine read(const QStringList& args) {
    // bytes owns the encoded strings while argv points into them, so it must live until
    // CommandLine is built. argv[0] is the program name, and argc counts every entry except the
    // closing null pointer.
    std::vector<QByteArray> bytes{"velquor"};
    for (const QString& arg : args)
        bytes.push_back(arg.toLocal8Bit());
    std::vector<const char*> argv;
    for (const QByteArray& b : bytes)
        argv.push_back(b.constData());
    argv.push_back(nullptr);
    return CommandLine(static_cast<int>(bytes.size()), argv.data());
}

bool on_xcb() {
    // The platform is read from QT_QPA_PLATFORM; when it is unset, the test counts as not on xcb.
    return qgetenv("QT_QPA_PLATFORM").startsWith("xcb");
}

// The arguments that the real Qt leaves of `args`, on this test's platform.
QStringList left_by_qt(const QStringList& args) {
    QProcess probe;
    probe.start(VELQUOR_QT_ARGUMENT_PROBE, args);
    // Any failure returns a single "probe failed" line with the probe's stderr, which equals no
    // expected list, so the comparison fails and shows the reason.
    if (!probe.waitForFinished(HANG_MS) || probe.exitStatus() != QProcess::NormalExit ||
        probe.exitCode() != 0)
        return {"probe failed: " + QString::fromLocal8Bit(probe.readAllStandardError())};
    QStringList left = QString::fromLocal8Bit(probe.readAllStandardOutput()).split('\n');
    // Every printed argument ends in a newline, so "end\n" splits into "end" and an empty string,
    // and the empty string is dropped.
    left.removeLast();
    return left;
}

} // namespace

void CommandLineTest::requests_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<Request>("request");
    QTest::addColumn<QString>("unknown");

    QTest::newRow("none") << QStringList{} << Request::run << "";
    QTest::newRow("--help") << QStringList{"--help"} << Request::help << "";
    QTest::newRow("-h") << QStringList{"-h"} << Request::help << "";
    QTest::newRow("--version") << QStringList{"--version"} << Request::version << "";
    // The first recognised request wins, and a later --help is ignored.
    QTest::newRow("the first answer counts")
        << QStringList{"--version", "--help"} << Request::version << "";
    // An unknown option met first is reported, even when --help follows.
    QTest::newRow("a typo before --help")
        << QStringList{"--hlep", "--help"} << Request::unknown_option << "--hlep";
    QTest::newRow("a word") << QStringList{"monitor"} << Request::unknown_option << "monitor";
    QTest::newRow("an empty argument") << QStringList{""} << Request::unknown_option << "";
    QTest::newRow("a lone dash") << QStringList{"-"} << Request::unknown_option << "-";
    QTest::newRow("a lone double dash") << QStringList{"--"} << Request::unknown_option << "--";
    QTest::newRow("-help") << QStringList{"-help"} << Request::unknown_option << "-help";
    QTest::newRow("-v") << QStringList{"-v"} << Request::unknown_option << "-v";
    QTest::newRow("--version=1") << QStringList{"--version=1"} << Request::unknown_option
                                 << "--version=1";
    QTest::newRow("Qt options, then --help")
        << QStringList{"-platform", "xcb", "-reverse", "--help"} << Request::help << "";
    QTest::newRow("Qt options, then a typo")
        << QStringList{"-reverse", "--bogus"} << Request::unknown_option << "--bogus";
    // Qt takes the argument after a value option as its value, whatever it looks like.
    QTest::newRow("--version as a Qt option's value")
        << QStringList{"-qwindowtitle", "--version"} << Request::run << "";
    // A value option with nothing after it still runs and names nothing unknown.
    QTest::newRow("a value option last") << QStringList{"-style"} << Request::run << "";
}

void CommandLineTest::requests() {
    QFETCH(QStringList, args);
    QFETCH(Request, request);
    QFETCH(QString, unknown);
    const CommandLine line = read(args);
    QCOMPARE(line.request, request);
    QCOMPARE(QString::fromLocal8Bit(line.unknown.c_str()), unknown);
}

void CommandLineTest::qtOptionsGoToQt_data() {
    QTest::addColumn<QStringList>("option");
    // Qt takes it only on the xcb platform (the test runs once more under Xvfb for those).
    QTest::addColumn<bool>("xcb_only");

    // Each data row is named after its joined option text.
    const auto row = [](const QStringList& option, bool xcb_only = false) {
        QTest::newRow(qPrintable(option.join(' '))) << option << xcb_only;
    };
    row({"-platform", "offscreen"});
    row({"--platform", "offscreen"});
    row({"-platformpluginpath", "/nonexistent"});
    row({"-platformtheme", "none"});
    row({"-plugin", "none"});
    row({"-qwindowgeometry", "640x480+10+10"});
    row({"--qwindowtitle", "Title"});
    row({"-qwindowicon", "velquor"});
    row({"-session", "id_key"});
    row({"-style", "Fusion"});
    row({"--style=Fusion"});
    row({"-stylesheet", "/nonexistent.qss"});
    row({"-stylesheet=/nonexistent.qss"});
    row({"-qmljsdebugger", "port:3768"});
    row({"--qmljsdebugger=port:3768"});
    row({"-reverse"});
    row({"-testability"});
    row({"-widgetcount"});
    row({"-qdevel"});
    row({"-qdebug"});
    // Uses the current DISPLAY, so the probe can open a connection under Xvfb.
    row({"-display", qEnvironmentVariable("DISPLAY")}, true);
    row({"--display", qEnvironmentVariable("DISPLAY")}, true);
    row({"-name", "velquor"}, true);
    row({"-visual", "0x21"}, true);
    row({"-geometry", "640x480"}, true);
    row({"-title", "Title"}, true);
    row({"-icon", "velquor"}, true);
    row({"-nograb"}, true);
    row({"-dograb"}, true);
}

void CommandLineTest::qtOptionsGoToQt() {
    QFETCH(QStringList, option);
    QFETCH(bool, xcb_only);
    // The program passes exactly these arguments on: what follows them is its own again.
    QCOMPARE(read(option + QStringList{"--version"}).request, Request::version);
    if (xcb_only && !on_xcb())
        return;
    // "end" marks the boundary: the real Qt must remove the option and leave only "end".
    QCOMPARE(left_by_qt(option + QStringList{"end"}), QStringList{"end"});
}

void CommandLineTest::lookalikesAreRefused_data() {
    QTest::addColumn<QStringList>("args");

    QTest::newRow("-sync (not in this Qt)") << QStringList{"-sync", "end"};
    QTest::newRow("-platform=") << QStringList{"-platform=offscreen", "end"};
    QTest::newRow("-reverse=") << QStringList{"-reverse=1", "end"};
    QTest::newRow("three dashes") << QStringList{"---reverse", "end"};
    QTest::newRow("Qt 4's -fn") << QStringList{"-fn", "end"};
    QTest::newRow("a word") << QStringList{"style", "end"};
}

void CommandLineTest::lookalikesAreRefused() {
    QFETCH(QStringList, args);
    const CommandLine line = read(args);
    QCOMPARE(line.request, Request::unknown_option);
    // The first argument is the one refused.
    QCOMPARE(QString::fromLocal8Bit(line.unknown.c_str()), args.first());
    // The probe shows that the real Qt takes none of these, leaving every argument in place.
    QCOMPARE(left_by_qt(args), args);
}

void CommandLineTest::usageSaysWhatAUserLooksFor() {
    const QString usage = QString::fromStdString(CommandLine::usage());
    // The usage text must name the help options, --version, the data directory and Qt's -platform.
    QVERIFY(usage.startsWith("Usage: velquor "));
    for (const char* part : {"-h, --help", "--version", "~/.local/share/velquor", "-platform"})
        QVERIFY2(usage.contains(part), part);
    QVERIFY(usage.endsWith("\nSee velquor(1).\n"));
    QCOMPARE(CommandLine::version_line(), std::string("velquor 1.0.0\n"));
}

VELQUOR_QTEST_MAIN(CommandLineTest)

#include "CommandLineTest.moc"
