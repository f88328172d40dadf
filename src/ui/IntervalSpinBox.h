#pragma once

#include <QAbstractSpinBox>

#include <optional>

namespace velquor {

// A spin box that steps within 1..3600 but shows whatever was loaded or typed
// (0, -2 or 10000 stand as they are), as the interval setting requires.
class IntervalSpinBox : public QAbstractSpinBox {
    Q_OBJECT
    // Read by Qt's accessibility value interface: the number shown and the stepping range.
    Q_PROPERTY(QVariant value READ shown_value WRITE set_shown_value)
    Q_PROPERTY(qint64 minimum READ minimum CONSTANT)
    Q_PROPERTY(qint64 maximum READ maximum CONSTANT)
    Q_PROPERTY(qint64 stepSize READ step_size CONSTANT)

  public:
    explicit IntervalSpinBox(QWidget* parent = nullptr);

    QString text_value() const;
    void set_text_value(const QString& text);
    // The text as a decimal whole number (optionally signed), or nothing.
    std::optional<qint64> whole_value() const;
    // The shown whole number, or nothing for text that is none.
    QVariant shown_value() const;
    // Shows a whole number as if typed; anything else is ignored.
    void set_shown_value(const QVariant& value);
    static qint64 minimum() { return MINIMUM; }
    static qint64 maximum() { return MAXIMUM; }
    static qint64 step_size() { return 1; }

    void stepBy(int steps) override;
    QValidator::State validate(QString& input, int& pos) const override;
    void fixup(QString& input) const override;

    static constexpr qint64 MINIMUM = 1;
    static constexpr qint64 MAXIMUM = 3600;

  signals:
    void intervalTextChanged(const QString& text); // every change of the text
    void stepped();                                // after a step put its value in place

  protected:
    StepEnabled stepEnabled() const override;
};

} // namespace velquor
