#include "UiTestSupport.h"
#include "ui/CommandLine.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <csignal>
#include <filesystem>
#include <map>
#include <sys/prctl.h>
#include <unistd.h>

using namespace velquor;
using namespace velquor::test;
namespace fs = std::filesystem;

// The built program, started as the operator would, with a HOME of its own.
class ProgramTest : public QObject {
    Q_OBJECT

  private slots:
    void secondCopyRefusesAndWritesNothing();
    void aProgramThatCannotStartSaysWhy();
    void closingSavesAndAFailedSaveIsReported();
    void commandLineAnswersWithoutAWindow_data();
    void commandLineAnswersWithoutAWindow();
    void qtOptionsReachQt_data();
    void qtOptionsReachQt();
};

namespace {

struct Home {
    std::string dir = make_temp_dir("velquor-program-");
    std::string home = dir + "/home";
    std::string boxes = dir + "/boxes";
    std::string data = home + "/.local/share/velquor";
    ~Home() { remove_tree(dir); }
};

// Every file and folder under `dir` with the bytes of each file.
std::map<std::string, std::string> tree(const std::string& dir) {
    std::map<std::string, std::string> found;
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(dir, ec))
        found[entry.path().string()] = entry.is_directory() ? "directory" : read_file(entry.path());
    return found;
}

// A started copy of the program, killed and reaped if still running at the end.
// The program started ends with this test program at the latest, however that ends.
void end_with_this_program(QProcess& process) {
    const pid_t parent = ::getpid();
    process.setChildProcessModifier([parent] {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(126);
    });
}

class Program {
  public:
    explicit Program(const Home& h, bool close_at_once = false) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", QString::fromStdString(h.home));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        // No listing tool: the program must not scan, and could not.
        env.insert("PATH", QString::fromStdString(h.dir));
        env.insert("LD_PRELOAD", VELQUOR_PROGRAM_SHIM);
        env.insert("VELQUOR_TEST_BOXES", QString::fromStdString(h.boxes));
        if (close_at_once)
            env.insert("VELQUOR_TEST_CLOSE", "1");
        // A sanitizer runtime would object to the preloaded library coming first.
        env.insert("ASAN_OPTIONS",
                   env.value("ASAN_OPTIONS") + QStringLiteral(":verify_asan_link_order=0"));
        process.setProcessEnvironment(env);
        end_with_this_program(process);
        process.start(VELQUOR_PROGRAM, {});
    }
    ~Program() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(HANG_MS);
        }
    }
    bool finished() { return process.waitForFinished(HANG_MS); }
    QString err() { return QString::fromLocal8Bit(process.readAllStandardError()); }

    QProcess process;
};

// Whether process `pid` holds a lock, as the kernel lists them.
bool holds_a_lock(qint64 pid) {
    const std::string locks = read_file("/proc/locks");
    return locks.find(" " + std::to_string(pid) + " ") != std::string::npos;
}

} // namespace

void ProgramTest::secondCopyRefusesAndWritesNothing() {
    Home h;
    Program first(h);
    QVERIFY(first.process.waitForStarted(HANG_MS));
    QTRY_VERIFY_WITH_TIMEOUT(holds_a_lock(first.process.processId()), HANG_MS);
    // The first copy made its folders and wrote nothing else.
    const auto before = tree(h.home);
    std::map<std::string, std::string> folders;
    for (const char* dir :
         {"/.local", "/.local/share", "/.local/share/velquor", "/.local/share/velquor/data",
          "/.local/share/velquor/logs", "/.local/share/velquor/exports"})
        folders[h.home + dir] = "directory";
    QVERIFY(before == folders);

    Program second(h);
    QVERIFY(second.finished());
    QCOMPARE(second.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.process.exitCode(), 1);
    QCOMPARE(read_file(h.boxes),
             std::string("critical\tVelquor\tVelquor is already running for this user.\n"));
    QVERIFY(tree(h.home) == before);
    QCOMPARE(first.process.state(), QProcess::Running);
}

void ProgramTest::aProgramThatCannotStartSaysWhy() {
    Home h;
    // A file stands where the data folder must go.
    write_file(h.home + "/.local/share", "not a folder");
    Program p(h);
    QVERIFY(p.finished());
    QCOMPARE(p.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.process.exitCode(), 1);
    const std::string boxes = read_file(h.boxes);
    QVERIFY2(boxes.rfind("critical\tVelquor\tVelquor cannot start: [Errno 20] Not a directory: ",
                         0) == 0,
             boxes.c_str());
    QVERIFY2(boxes.find(h.home + "/.local/share/velquor") != std::string::npos, boxes.c_str());
    QCOMPARE(describe(h.home + "/.local/share"), std::string("file: not a folder"));
}

void ProgramTest::closingSavesAndAFailedSaveIsReported() {
    const std::string report = "velquor: Save on close failed: [Errno 21] Is a directory: ";
    {
        Home h;
        Program p(h, true);
        QVERIFY(p.finished());
        QCOMPARE(p.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.process.exitCode(), 0);
        QVERIFY(!p.err().contains(QString::fromStdString(report)));
        for (const char* doc : {"/config.json", "/data/peers.json", "/data/blocklist.json",
                                "/data/policies.json", "/data/runtime_state.json"})
            QVERIFY2(file_exists(h.data + doc), doc);
        QCOMPARE(read_file(h.data + "/data/peers.json"), std::string("{}"));
    }
    {
        // The peers document cannot be written: a folder stands where its temporary file
        // goes (a folder at the document itself would be kept aside at start-up).
        Home h;
        fs::create_directories(h.data + "/data/peers.json.tmp");
        Program p(h, true);
        QVERIFY(p.finished());
        QCOMPARE(p.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.process.exitCode(), 0);
        const QString err = p.err();
        QVERIFY2(err.contains(QString::fromStdString(report + "'" + h.data + "/data/peers.json")),
                 qPrintable(err));
        QCOMPARE(describe(h.data + "/data/peers.json.tmp"), std::string("directory"));
        QVERIFY(!file_exists(h.boxes));
    }
}

namespace {

// The program started with `args` over a HOME and a runtime folder that start empty, and
// with a Qt platform that does not exist: had it started Qt without an argument that names
// another platform, it would have aborted instead of answering. A window that does open is
// closed at once.
struct CommandRun {
    CommandRun(const QStringList& args, const QString& stdout_file = {}) {
        fs::create_directories(h.home);
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", QString::fromStdString(h.home));
        env.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime));
        for (const char* name :
             {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"})
            env.remove(name);
        env.insert("QT_QPA_PLATFORM", "no-such-platform");
        env.insert("PATH", QString::fromStdString(h.dir));
        env.insert("LD_PRELOAD", VELQUOR_PROGRAM_SHIM);
        env.insert("VELQUOR_TEST_BOXES", QString::fromStdString(h.boxes));
        env.insert("VELQUOR_TEST_CLOSE", "1");
        env.insert("ASAN_OPTIONS",
                   env.value("ASAN_OPTIONS") + QStringLiteral(":verify_asan_link_order=0"));
        process.setProcessEnvironment(env);
        if (!stdout_file.isEmpty())
            process.setStandardOutputFile(stdout_file);
        end_with_this_program(process);
        process.start(VELQUOR_PROGRAM, args);
        finished = process.waitForFinished(HANG_MS);
        out = QString::fromLocal8Bit(process.readAllStandardOutput());
        err = QString::fromLocal8Bit(process.readAllStandardError());
    }
    ~CommandRun() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(HANG_MS);
        }
    }

    Home h;
    std::string runtime = h.dir + "/runtime";
    QProcess process;
    bool finished = false;
    QString out, err;
};

} // namespace

void ProgramTest::commandLineAnswersWithoutAWindow_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("stdout_file");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");

    const QString usage = QString::fromStdString(CommandLine::usage());
    const auto refusal = [&](const QString& arg) {
        return "velquor: unknown option '" + arg + "'\n" + usage;
    };
    QTest::newRow("--help") << QStringList{"--help"} << "" << 0 << usage << "";
    QTest::newRow("-h") << QStringList{"-h"} << "" << 0 << usage << "";
    QTest::newRow("--version") << QStringList{"--version"} << "" << 0 << "velquor 1.0.0\n"
                               << "";
    QTest::newRow("--version into a full disk")
        << QStringList{"--version"} << "/dev/full" << 1 << ""
        << "velquor: write error: No space left on device\n";
    QTest::newRow("unknown option") << QStringList{"--scan"} << "" << 2 << "" << refusal("--scan");
    QTest::newRow("a word after a Qt option")
        << QStringList{"-reverse", "start"} << "" << 2 << "" << refusal("start");
}

void ProgramTest::commandLineAnswersWithoutAWindow() {
    QFETCH(QStringList, args);
    QFETCH(QString, stdout_file);
    QFETCH(int, status);
    QFETCH(QString, out);
    QFETCH(QString, err);
    CommandRun run(args, stdout_file);
    QVERIFY(run.finished);
    QCOMPARE(run.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(run.err, err);
    QCOMPARE(run.out, out);
    QCOMPARE(run.process.exitCode(), status);
    QVERIFY(tree(run.h.home).empty());
    QVERIFY(tree(run.runtime).empty());
    QVERIFY(!file_exists(run.h.boxes));
}

void ProgramTest::qtOptionsReachQt_data() {
    QTest::addColumn<QStringList>("args");
    QTest::newRow("-platform") << QStringList{"-platform", "offscreen"};
    // The title's value looks like an option of the program's own; Qt takes it all the same.
    QTest::newRow("a value option")
        << QStringList{"--qwindowtitle", "--version", "-platform", "offscreen"};
}

// Qt's options reach Qt: the platform named on the command line replaces the one that does
// not exist, and the program runs as without arguments.
void ProgramTest::qtOptionsReachQt() {
    QFETCH(QStringList, args);
    CommandRun run(args);
    QVERIFY2(run.finished, qPrintable(run.err));
    QCOMPARE(run.process.exitStatus(), QProcess::NormalExit);
    QVERIFY2(run.process.exitCode() == 0, qPrintable(run.err));
    QCOMPARE(run.out, QString());
    QVERIFY(file_exists(run.h.data + "/config.json"));
    QVERIFY(!file_exists(run.h.boxes));
}

VELQUOR_QTEST_MAIN(ProgramTest)

#include "ProgramTest.moc"
