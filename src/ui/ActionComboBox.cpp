/*
 * Keeps the offered actions at rows 0 to offered_ - 1, plus at most one extra row at offered_ for
 * a stored text that is none of them. show_action picks an offered match, or fills that extra row.
 * The currentIndexChanged handler removes the extra row as soon as any offered row becomes
 * current.
 */
#include "ui/ActionComboBox.h"

#include <QListView>
#include <QStandardItemModel>

namespace velquor {

ActionComboBox::ActionComboBox(const QStringList& actions, QWidget* parent)
    : QComboBox(parent), offered_(static_cast<int>(actions.size())) {
    addItems(actions);
    connect(this, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index >= 0 && index < offered_)
            _drop_stored_entry();
    });
}

void ActionComboBox::show_action(const QString& action) {
    const int offered = findText(action, Qt::MatchExactly | Qt::MatchCaseSensitive);
    // Choosing an offered row fires the handler, which drops any stored row.
    if (offered >= 0 && offered < offered_) {
        setCurrentIndex(offered);
        return;
    }
    // The first stored text adds the row, disabled and hidden from the popup; a later one only
    // renames that row.
    if (count() == offered_) {
        addItem(action);
        if (auto* m = qobject_cast<QStandardItemModel*>(model()))
            m->item(offered_)->setEnabled(false);
        if (auto* list = qobject_cast<QListView*>(view()))
            list->setRowHidden(offered_, true);
    } else {
        setItemText(offered_, action);
    }
    setCurrentIndex(offered_);
}

void ActionComboBox::_drop_stored_entry() {
    if (count() > offered_)
        removeItem(offered_);
}

} // namespace velquor
