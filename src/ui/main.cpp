#include "storage/DocumentFiles.h"
#include "storage/InstanceLock.h"
#include "ui/MainWindow.h"
#include "ui/VelquorApp.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    QApplication qapp(argc, argv);
    QApplication::setApplicationName(velquor::APP_NAME);
    QApplication::setApplicationVersion(velquor::APP_VERSION);
    QApplication::setDesktopFileName(QStringLiteral("org.example.Velquor"));

    // Both live until the process ends: a detached worker may still use the application.
    velquor::InstanceLock* instance = nullptr;
    try {
        velquor::ensure_dirs();
        instance = new velquor::InstanceLock(velquor::paths().DEFAULT_BASE_DIR);
        if (!instance->try_lock()) {
            QMessageBox::critical(nullptr, velquor::APP_NAME,
                                  QStringLiteral("Velquor is already running for this user."));
            return 1;
        }
        auto* root = new velquor::MainWindow;
        new velquor::VelquorApp(root);
        root->show();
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
