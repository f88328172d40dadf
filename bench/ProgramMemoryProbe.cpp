// Builds the window as the program does, under the HOME and PATH it is given, presses
// Start, and prints the resident memory after start-up and after the first scan cycle.
// Given a number of keys, it first files that many router connections into the records
// index, as days of running leave them, and reports the longest time the window's thread
// went without answering during the cycle. With bench/probe on PATH, each scan lists
// 5,000 connections that no earlier scan saw:
//   HOME=$(mktemp -d) PATH=bench/probe:$PATH velquor_memory_probe 500000 [accessible]
// "accessible" turns the platform's accessibility on first, as a screen reader's arrival
// does, so that every change of the views is also told to assistive technology.
#include "RouterConnections.h"
#include "storage/DocumentFiles.h"
#include "system/HeapPolicy.h"
#include "ui/ConnectionTableModel.h"
#include "ui/MainWindow.h"
#include "ui/PeerTableModel.h"
#include "ui/VelquorApp.h"
#include "views/ConnectionFilter.h"

#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <QtGui/private/qguiapplication_p.h>
#include <QtGui/qpa/qplatformaccessibility.h>
#include <QtGui/qpa/qplatformintegration.h>

namespace {

std::string status_field(const char* name) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(name, 0) == 0)
            return line.substr(line.find_first_not_of(" \t", std::string(name).size()));
    return "?";
}

// Runs the event loop until done() or the bound.
template <class Done> bool spin(Done done, int bound_ms) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < bound_ms)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    return done();
}

} // namespace

int main(int argc, char** argv) {
    velquor::use_heap_policy(); // as the program does
    QApplication qapp(argc, argv);
    velquor::ensure_dirs();
    auto* root = new velquor::MainWindow;
    auto* app = new velquor::VelquorApp(root);
    root->show();
    if (argc > 2 && std::string(argv[2]) == "accessible") {
        if (QPlatformAccessibility* platform =
                QGuiApplicationPrivate::platformIntegration()->accessibility())
            platform->setActive(true);
        if (!QAccessible::isActive()) {
            std::printf("the platform has no accessibility to turn on\n");
            std::_Exit(1);
        }
        // A screen reader walks the window's tree of accessible objects once it arrives.
        if (QAccessibleInterface* window = QAccessible::queryAccessibleInterface(root))
            for (int i = 0; i < window->childCount(); ++i)
                window->child(i);
    }
    const long long keys = argc > 1 ? std::atoll(argv[1]) : 0;
    if (keys > 0) {
        {
            std::lock_guard lock(app->state_lock);
            for (long long i = 0; i < keys; ++i)
                app->records_index.file(
                    velquor::bench::router_connection(i, velquor::bench::BENCH_EPOCH_MICROS + i));
        }
        app->apply_filter();
    }
    spin([] { return false; }, 1000);
    std::printf("after start:       VmRSS %s  VmHWM %s  (%lld keys filed)\n",
                status_field("VmRSS:").c_str(), status_field("VmHWM:").c_str(), keys);

    // A timer that should fire every 5 ms: the longest gap between two of its ticks is the
    // longest the window kept a click or a key waiting.
    QElapsedTimer since_tick;
    qint64 longest_gap = 0;
    QTimer ticker;
    ticker.setInterval(5);
    QObject::connect(&ticker, &QTimer::timeout,
                     [&] { longest_gap = std::max(longest_gap, since_tick.restart()); });
    const int rows_before = app->conn_model->rowCount();
    // One cycle: the next would begin an hour later.
    app->scan_interval.store(3600);
    app->start_button->click();
    since_tick.start();
    ticker.start();
    if (!spin(
            [&] {
                return app->status_text.startsWith(QStringLiteral("Last scan complete")) &&
                       app->conn_model->rowCount() > rows_before && !app->conn_model->filtering();
            },
            600000)) {
        std::printf("no scan completed\n");
        std::_Exit(1);
    }
    spin([] { return false; }, 1000);
    ticker.stop();
    std::printf("longest wait for the window during the cycle: %lld ms (%d rows)\n",
                static_cast<long long>(longest_gap), app->conn_model->rowCount());
    std::printf("after one cycle:   VmRSS %s  VmHWM %s  (%s, %d peers in the view)\n",
                status_field("VmRSS:").c_str(), status_field("VmHWM:").c_str(),
                app->status_text.toUtf8().constData(), app->peer_model->rowCount());

    // The rows that followed the cycle are those of a rebuild from scratch.
    std::vector<std::string> rebuilt;
    {
        std::lock_guard lock(app->state_lock);
        for (const std::size_t p :
             velquor::filter_connections(app->records_index, app->filter_var.toStdString()))
            rebuilt.push_back(app->records_index.key(p));
    }
    bool same = rebuilt.size() == static_cast<std::size_t>(app->conn_model->rowCount());
    for (std::size_t r = 0; same && r < rebuilt.size(); ++r)
        same = app->conn_model->key_at(static_cast<int>(r)) == rebuilt[r];
    std::printf("rows as a rebuild from scratch shows them: %s\n", same ? "yes" : "NO");
    app->stop_button->click();
    std::fflush(nullptr);
    std::_Exit(0);
}
