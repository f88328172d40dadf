#include "ui/IntervalSpinBox.h"

#include "text/ParseInt.h"

#include <QAccessible>
#include <QLineEdit>

#include <algorithm>

namespace velquor {

IntervalSpinBox::IntervalSpinBox(QWidget* parent) : QAbstractSpinBox(parent) {
    setCorrectionMode(QAbstractSpinBox::CorrectToPreviousValue);
    setKeyboardTracking(true);
    connect(lineEdit(), &QLineEdit::textChanged, this, &IntervalSpinBox::intervalTextChanged);
    connect(lineEdit(), &QLineEdit::textChanged, this, [this] {
        // A screen reader hears the new number, as from any spin box.
        if (auto v = whole_value()) {
            QAccessibleValueChangeEvent event(this, QVariant::fromValue(*v));
            QAccessible::updateAccessibility(&event);
        }
    });
}

QString IntervalSpinBox::text_value() const {
    return lineEdit()->text();
}

void IntervalSpinBox::set_text_value(const QString& text) {
    lineEdit()->setText(text);
}

std::optional<qint64> IntervalSpinBox::whole_value() const {
    return parse_int(text_value().toStdString());
}

QVariant IntervalSpinBox::shown_value() const {
    if (auto v = whole_value())
        return QVariant::fromValue(*v);
    return {};
}

void IntervalSpinBox::set_shown_value(const QVariant& value) {
    bool ok = false;
    const qint64 v = value.toLongLong(&ok);
    if (ok)
        set_text_value(QString::number(v));
}

void IntervalSpinBox::stepBy(int steps) {
    const qint64 current = whole_value().value_or(MINIMUM - steps);
    // Clamped first so that a huge typed number cannot overflow.
    const qint64 base = std::clamp<qint64>(current, MINIMUM - 1000000, MAXIMUM + 1000000);
    const qint64 next = std::clamp<qint64>(base + steps, MINIMUM, MAXIMUM);
    set_text_value(QString::number(next));
    emit stepped();
}

QValidator::State IntervalSpinBox::validate(QString&, int&) const {
    // Any text stands; what is no whole number leaves the interval as it was.
    return QValidator::Acceptable;
}

void IntervalSpinBox::fixup(QString&) const {}

QAbstractSpinBox::StepEnabled IntervalSpinBox::stepEnabled() const {
    return StepUpEnabled | StepDownEnabled;
}

} // namespace velquor
