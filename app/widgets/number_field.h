// A text field for one number in the current locale, with 0 to 3 fraction
// digits and trailing-aligned text. Typed text that reads as a number sets
// the value at once; text that does not keeps the last value, and the field
// shows that value again when editing ends.
#pragma once

#include <QLineEdit>
#include <QLocale>

namespace quenlo::app {

class NumberField final : public QLineEdit {
  Q_OBJECT

 public:
  explicit NumberField(QWidget* parent = nullptr);

  double value() const { return value_; }
  // Shows the value (without emitting valueEdited).
  void setValue(double value);

  // The value as the field shows it: up to 3 fraction digits, no trailing
  // zeros, the locale's separators.
  static QString text(double value, const QLocale& locale);
  // The number in `text`, read in the locale (its group separators allowed).
  static std::optional<double> parse(const QString& text, const QLocale& locale);

 signals:
  void valueEdited(double value);

 private:
  double value_ = 0;
};

}  // namespace quenlo::app
