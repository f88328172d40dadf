/*
 * Runs the optional close handler on each close request, then always accepts it.
 */
#include "ui/MainWindow.h"

#include <QCloseEvent>

namespace velquor {

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (close_handler)
        close_handler();
    event->accept();
}

} // namespace velquor
