// The install test's stand-in for an operator: the program's own window and engine,
// offscreen, over the caller's HOME, with the helper at its installed path. It presses
// "Scan Now" once, waits for the scan to complete and prints what the window holds:
//   record <the connection's JSON object>   for each entry of the connection index
//   log <line>                              for each line of the event log view, oldest first
// Exit status 0 once the scan completed, 1 otherwise.

#include "storage/DocumentFiles.h"
#include "ui/EventLogModel.h"
#include "ui/MainWindow.h"
#include "ui/VelquorApp.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>

#include <boost/json/serialize.hpp>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qapp(argc, argv);
    velquor::ensure_dirs();
    auto* root = new velquor::MainWindow;
    auto* app = new velquor::VelquorApp(root);
    root->show();

    QTest::mouseClick(app->scan_button, Qt::LeftButton);
    const bool done = QTest::qWaitFor(
        [&] { return app->status_text.startsWith(QStringLiteral("Last scan complete")); }, 60000);

    for (const auto& [key, rec] : app->records_index.entries())
        std::printf("record %s\n", boost::json::serialize(rec.to_json()).c_str());
    for (int row = app->log_model->rowCount() - 1; row >= 0; --row)
        std::printf("log %s\n", app->log_model->message_at(row).toUtf8().constData());
    std::fflush(stdout);
    // As the program does: no destructors that could race a worker.
    std::_Exit(done ? 0 : 1);
}
