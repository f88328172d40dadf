#pragma once

#include <QComboBox>
#include <QStringList>

namespace velquor {

// A read-only combo box of the peer actions that can still show a stored action of any
// text. Such a text stands as a hidden, disabled extra entry while it is shown, so the
// keys, the wheel and a click all work from the action on screen and the operator can
// only ever pick one of the offered actions.
class ActionComboBox : public QComboBox {
    Q_OBJECT

  public:
    ActionComboBox(const QStringList& actions, QWidget* parent = nullptr);

    // Shows an action, whatever its text.
    void show_action(const QString& action);

  private:
    void _drop_stored_entry();

    int offered_;
};

} // namespace velquor
