/*
 * Keeps a number and its text in step. Typing goes through parse into value_ and out as
 * valueEdited; setValue goes the other way, through text, and also runs when editing ends to
 * replace unreadable input.
 */
#include "app/widgets/number_field.h"

#include <cmath>

namespace quenlo::app {

NumberField::NumberField(QWidget* parent) : QLineEdit(parent) {
  setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  // textEdited is not emitted for setText, so setValue causes no valueEdited.
  connect(this, &QLineEdit::textEdited, this, [this](const QString& typed) {
    if (const std::optional<double> number = parse(typed, locale())) {
      value_ = *number;
      emit valueEdited(value_);
    }
  });
  connect(this, &QLineEdit::editingFinished, this, [this] { setValue(value_); });
}

void NumberField::setValue(double value) {
  // Stored unrounded: 1.23456 is kept although the text becomes 1.235.
  value_ = value;
  const QString shown = text(value, locale());
  // Rewriting the text while the user types a value that reads the same
  // would move the cursor.
  if (const std::optional<double> current = parse(QLineEdit::text(), locale());
      hasFocus() && current && (*current == value || (std::isnan(*current) && std::isnan(value))))
    return;
  if (QLineEdit::text() != shown) setText(shown);
}

QString NumberField::text(double value, const QLocale& locale) {
  if (!std::isfinite(value)) return locale.toString(value);
  QString shown = locale.toString(value, 'f', 3);
  const QString point = locale.decimalPoint();
  // Zeros are trimmed only after a decimal point. In an English locale 2.5 goes from 2.500 to 2.5,
  // and 1200 from 1,200.000 to 1,200.
  if (shown.contains(point)) {
    while (shown.endsWith(locale.zeroDigit())) shown.chop(1);
    if (shown.endsWith(point)) shown.chop(point.size());
  }
  return shown;
}

std::optional<double> NumberField::parse(const QString& text, const QLocale& locale) {
  bool ok = false;
  const double number = locale.toDouble(text.trimmed(), &ok);
  if (!ok) return std::nullopt;
  return number;
}

}  // namespace quenlo::app
