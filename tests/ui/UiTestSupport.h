#pragma once

#include "storage/DocumentFiles.h"
#include "support/FakeTool.h"
#include "support/Hang.h"
#include "support/Prerequisite.h"
#include "support/TempHome.h"
#include "ui/ConnectionTableModel.h"
#include "ui/EventLogModel.h"
#include "ui/FilterEntry.h"
#include "ui/MainWindow.h"
#include "ui/VelquorApp.h"

#include <QApplication>
#include <QMetaMethod>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <boost/json/parse.hpp>

#include <cstdio>
#include <exception>
#include <memory>
#include <vector>

namespace velquor::test {

// Answers the dialogs instead of the operator and remembers what was shown.
class ScriptedDialogs : public Dialogs {
  public:
    struct Shown {
        QString kind, title, text;
    };
    std::vector<Shown>* shown;
    QString* next_save_path;
    SaveFileRequest* last_request;

    ScriptedDialogs(std::vector<Shown>* shown, QString* next_save_path,
                    SaveFileRequest* last_request)
        : shown(shown), next_save_path(next_save_path), last_request(last_request) {}

    void information(QWidget*, const QString& title, const QString& text) override {
        shown->push_back({"information", title, text});
    }
    void error(QWidget*, const QString& title, const QString& text) override {
        shown->push_back({"error", title, text});
    }
    QString save_file_name(QWidget*, const SaveFileRequest& request) override {
        *last_request = request;
        return *next_save_path;
    }
};

// Recorded `ss -H -tupan` lines: three kept by the I2P filter, one not.
inline const char* const SS_OUTPUT =
    "tcp   ESTAB  0 0  192.0.2.10:612     198.51.100.7:7654  users:((\"java\",pid=812,fd=87))\n"
    "tcp   LISTEN 0 50 [::1]:7657         [::]:*\n"
    "tcp   ESTAB  0 0  192.0.2.10:20000   198.51.100.30:443  users:((\"java\",pid=812,fd=90))\n"
    "udp   UNCONN 0 0  *:123              *:*\n";

// A fresh application over an empty temporary HOME and a fake `ss`.
class AppFixture {
  public:
    explicit AppFixture(const std::string& ss_output = SS_OUTPUT,
                        const std::function<void()>& before_start = {}) {
        TempHome::wipe();
        ensure_dirs();
        tool = std::make_unique<FakeTool>();
        tool->install("ss", ss_output);
        if (before_start)
            before_start();
        root = new MainWindow;
        app = std::make_unique<VelquorApp>(
            root, std::make_unique<ScriptedDialogs>(&shown, &next_save_path, &last_request));
        // As a root run, whoever runs the tests: the fake tools run directly.
        app->engine.helper.running_as_root = [] { return true; };
        root->show();
    }

    ~AppFixture() {
        // Never leave a worker behind: it uses the application and the fake tool.
        app->stop_event.set();
        tool->release("ss");
        if (!QTest::qWaitFor([&] { return !app->engine.worker_alive(); }, HANG_MS))
            abandon_run(
                std::string(QTest::currentTestFunction() ? QTest::currentTestFunction() : "test") +
                ": monitor worker still alive a minute after the stop request");
        if (root) {
            root->close_handler = nullptr;
            delete root.data();
        }
    }

    QString status() const { return app->status_text; }
    QString log_line(int row) const { return app->log_model->message_at(row); }
    int log_rows() const { return app->log_model->rowCount(); }
    int connection_rows() const { return app->conn_model->rowCount(); }

    // Scan Now, then let the pump show the completion.
    void scan_and_wait() {
        QTest::mouseClick(app->scan_button, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(status().startsWith("Last scan complete"), HANG_MS);
    }

    // The row of the connection view that shows `key`, -1 when none does.
    int row_of(const std::string& key) const {
        for (int r = 0; r < app->conn_model->rowCount(); ++r)
            if (app->conn_model->key_at(r) == key)
                return r;
        return -1;
    }

    // Gives the scanned records stamps one second apart in the order the tool listed
    // them, and rebuilds the view: one scan may stamp several lines within the same
    // microsecond, and ties keep that order, so only distinct stamps fix the view's rows.
    void stamp_apart() {
        {
            std::lock_guard lock(app->state_lock);
            for (std::size_t i = 0; i < app->records_index.size(); ++i) {
                ConnectionRecord rec = app->records_index.record(i);
                rec.observed_at = "2024-05-01T10:00:" + std::to_string(10 + i) + "+00:00";
                app->records_index.file(rec);
            }
        }
        app->apply_filter();
    }

    std::unique_ptr<FakeTool> tool;
    QPointer<MainWindow> root;
    std::unique_ptr<VelquorApp> app;
    std::vector<ScriptedDialogs::Shown> shown;
    QString next_save_path;
    SaveFileRequest last_request;
};

inline boost::json::value read_json(const std::string& path) {
    return boost::json::parse(read_file(path));
}

// Runs the test functions of `tc` one by one, so that an exception escaping one of them
// fails that function and the rest still run (QTest records it, then lets it go on and
// end the program). With arguments on the command line, they decide what runs, in one go.
// Non-zero when anything failed; a count, so never an exit status as it stands (256
// failures would exit 0).
inline int run_test_functions(QObject& tc, int argc, char** argv) {
    const auto run = [&](const QStringList& args, const char* what) {
        try {
            return QTest::qExec(&tc, args);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "FAIL!  : %s: exception: %s\n", what, e.what());
        } catch (...) {
            std::fprintf(stderr, "FAIL!  : %s: exception of an unknown type\n", what);
        }
        return 1;
    };
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    if (argc > 1)
        return run(args, "test program");
    int failed = 0;
    const QMetaObject* meta = tc.metaObject();
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        const QMetaMethod m = meta->method(i);
        const QByteArray name = m.name();
        if (m.methodType() != QMetaMethod::Slot || m.access() != QMetaMethod::Private ||
            m.parameterCount() != 0 || name.endsWith("_data") || name == "initTestCase" ||
            name == "cleanupTestCase" || name == "init" || name == "cleanup")
            continue;
        failed += run(QStringList{args[0], QString::fromLatin1(name)}, name.constData()) != 0;
    }
    return failed;
}

// The table of loaded configurations and the controls they give, for every test of what
// a configuration sets.
inline void loaded_configuration_rows() {
    QTest::addColumn<QString>("config");
    QTest::addColumn<QString>("interval");
    QTest::addColumn<bool>("only_i2p");
    QTest::addColumn<bool>("auto_save");
    QTest::addColumn<bool>("kill");
    QTest::newRow("defaults") << "{}"
                              << "5" << true << true << false;
    QTest::newRow("fraction and flags of other kinds")
        << R"({"scan_interval_sec": 7.9, "only_i2p": false, "auto_save_events": 0,
               "kill_blocked_connections": "yes"})"
        << "7" << false << false << true;
    QTest::newRow("zero stands") << R"({"scan_interval_sec": 0})"
                                 << "0" << true << true << false;
    QTest::newRow("negative stands") << R"({"scan_interval_sec": -2})"
                                     << "-2" << true << true << false;
    QTest::newRow("above the range stands") << R"({"scan_interval_sec": 10000, "only_i2p": []})"
                                            << "10000" << false << true << false;
    QTest::newRow("decimal text") << R"({"scan_interval_sec": "12"})"
                                  << "12" << true << true << false;
    QTest::newRow("unreadable file gives defaults") << "{not json"
                                                    << "5" << true << true << false;
}

} // namespace velquor::test

// A Qt Test main whose process has a temporary HOME before anything reads it.
#define VELQUOR_QTEST_MAIN(TestClass)                                                              \
    int main(int argc, char** argv) {                                                              \
        velquor::test::TempHome::install();                                                        \
        qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty()                            \
                                       ? QByteArray("offscreen")                                   \
                                       : qgetenv("QT_QPA_PLATFORM"));                              \
        QApplication app(argc, argv);                                                              \
        QApplication::setQuitOnLastWindowClosed(false);                                            \
        TestClass tc;                                                                              \
        const int failed = velquor::test::run_test_functions(tc, argc, argv);                      \
        velquor::test::TempHome::remove();                                                         \
        return velquor::test::exit_status(failed);                                                 \
    }
