#pragma once

#include <QLineEdit>

namespace velquor {

// The filter's text entry: reports every key release, whatever the key, and Escape.
class FilterEntry : public QLineEdit {
    Q_OBJECT

  public:
    using QLineEdit::QLineEdit;

  signals:
    void keyReleased();
    void escapePressed();

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
};

} // namespace velquor
