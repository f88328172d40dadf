// Builds the window as the program does, under the HOME and PATH it is given, presses
// Start, and prints the resident memory after start-up and after the first scan cycle.
#include "storage/DocumentFiles.h"
#include "system/HeapPolicy.h"
#include "ui/MainWindow.h"
#include "ui/PeerTableModel.h"
#include "ui/VelquorApp.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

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
    spin([] { return false; }, 1000);
    std::printf("after start:       VmRSS %s  VmHWM %s\n", status_field("VmRSS:").c_str(),
                status_field("VmHWM:").c_str());
    app->start_button->click();
    if (!spin([&] { return app->status_text.startsWith(QStringLiteral("Last scan complete")); },
              600000)) {
        std::printf("no scan completed\n");
        std::_Exit(1);
    }
    spin([] { return false; }, 1000);
    std::printf("after one cycle:   VmRSS %s  VmHWM %s  (%s, %d peers in the view)\n",
                status_field("VmRSS:").c_str(), status_field("VmHWM:").c_str(),
                app->status_text.toUtf8().constData(), app->peer_model->rowCount());
    app->stop_button->click();
    std::fflush(nullptr);
    std::_Exit(0);
}
