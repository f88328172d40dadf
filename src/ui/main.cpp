#include "storage/DocumentFiles.h"
#include "storage/InstanceLock.h"
#include "system/HeapPolicy.h"
#include "ui/CommandLine.h"
#include "ui/MainWindow.h"
#include "ui/VelquorApp.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdio>
#include <cstdlib>
#include <memory>

int main(int argc, char** argv) {
    // Before Qt and before any file: a question or a typo opens no window and writes nothing.
    const velquor::CommandLine command_line(argc, argv);
    if (command_line.request != velquor::CommandLine::Request::run)
        return command_line.answer(stdout, stderr);

    velquor::use_heap_policy();
    QApplication qapp(argc, argv);
    QApplication::setApplicationName(velquor::APP_NAME);
    QApplication::setApplicationVersion(velquor::APP_VERSION);
    QApplication::setDesktopFileName(QStringLiteral("org.example.Velquor"));

    try {
        velquor::ensure_dirs();
        auto instance = std::make_unique<velquor::InstanceLock>(velquor::paths().DEFAULT_BASE_DIR);
        if (!instance->try_lock()) {
            QMessageBox::critical(nullptr, velquor::APP_NAME,
                                  QStringLiteral("Velquor is already running for this user."));
            return 1;
        }
        // These live until the process ends: a detached worker may still use the
        // application, and the lock must hold as long as the program runs.
        auto* root = new velquor::MainWindow;
        new velquor::VelquorApp(root);
        root->show();
        (void)instance.release();
    } catch (const std::exception& e) {
        QMessageBox::critical(nullptr, velquor::APP_NAME,
                              QStringLiteral("Velquor cannot start: ") +
                                  QString::fromUtf8(e.what()));
        return 1;
    }
    const int rc = QApplication::exec();
    // End without destructors: the monitor worker is never waited for.
    std::fflush(nullptr);
    std::_Exit(rc);
}
