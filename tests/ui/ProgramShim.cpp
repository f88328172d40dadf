// Preloaded into the program under test, in place of the operator: it notes every error
// box instead of showing it (the box would wait forever offscreen), and on request asks
// the main window to close as soon as the event loop runs, as a window manager would.

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>

QMessageBox::StandardButton QMessageBox::critical(QWidget*, const QString& title,
                                                  const QString& text, StandardButtons,
                                                  StandardButton) {
    if (const char* path = std::getenv("VELQUOR_TEST_BOXES")) {
        if (std::FILE* f = std::fopen(path, "a")) {
            std::fprintf(f, "critical\t%s\t%s\n", title.toUtf8().constData(),
                         text.toUtf8().constData());
            std::fclose(f);
        }
    }
    return QMessageBox::Ok;
}

int QApplication::exec() {
    if (std::getenv("VELQUOR_TEST_CLOSE")) {
        QTimer::singleShot(0, [] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->isVisible())
                    w->close();
        });
    }
    using Exec = int (*)();
    static const auto real = reinterpret_cast<Exec>(dlsym(RTLD_NEXT, "_ZN12QApplication4execEv"));
    return real();
}
