#pragma once

#include <QMainWindow>

#include <functional>

namespace velquor {

// The main window; a close request from the window manager goes to the application.
class MainWindow : public QMainWindow {
    Q_OBJECT

  public:
    explicit MainWindow(QWidget* parent = nullptr);

    // Runs in place of the toolkit's own close handling; the window closes after it.
    std::function<void()> close_handler;

  protected:
    void closeEvent(QCloseEvent* event) override;
};

} // namespace velquor
