#include "ui/FilterEntry.h"

namespace velquor {

void FilterEntry::keyReleaseEvent(QKeyEvent* event) {
    QLineEdit::keyReleaseEvent(event);
    emit keyReleased();
}

} // namespace velquor
