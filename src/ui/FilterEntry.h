#pragma once

#include <QLineEdit>

namespace velquor {

// The filter's text entry: reports every key release, whatever the key.
class FilterEntry : public QLineEdit {
    Q_OBJECT

  public:
    using QLineEdit::QLineEdit;

  signals:
    void keyReleased();

  protected:
    void keyReleaseEvent(QKeyEvent* event) override;
};

} // namespace velquor
