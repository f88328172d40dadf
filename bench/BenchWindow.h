#pragma once

#include <QApplication>

namespace velquor::bench {

// The benchmark program's one QApplication, offscreen unless the environment says otherwise.
inline QApplication& qt_app() {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "velquor_bench";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
    return app;
}

} // namespace velquor::bench
