#pragma once

#include <QAbstractSpinBox>

#include <optional>

namespace velquor {

// A spin box that steps within 1..3600 but shows whatever was loaded or typed
// (0, -2 or 10000 stand as they are), as the interval setting requires.
class IntervalSpinBox : public QAbstractSpinBox {
    Q_OBJECT

  public:
    explicit IntervalSpinBox(QWidget* parent = nullptr);

    QString text_value() const;
    void set_text_value(const QString& text);
    // The text as a decimal whole number (optionally signed), or nothing.
    std::optional<qint64> whole_value() const;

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
