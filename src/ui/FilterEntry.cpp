/*
 * Intercepts the filter line edit's key events to report plain Escape and every key release.
 */
#include "ui/FilterEntry.h"

#include <QKeyEvent>

namespace velquor {

void FilterEntry::keyPressEvent(QKeyEvent* event) {
    // Only Escape without modifiers is taken; it is accepted so the press goes no further, and any
    // other key goes to QLineEdit.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        emit escapePressed();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void FilterEntry::keyReleaseEvent(QKeyEvent* event) {
    // QLineEdit handles the release first; the signal follows for every key.
    QLineEdit::keyReleaseEvent(event);
    emit keyReleased();
}

} // namespace velquor
