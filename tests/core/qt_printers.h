// Readable GoogleTest failure messages for Qt strings.
#pragma once

#include <ostream>

#include <QString>
#include <QStringList>

// GoogleTest finds this by argument-dependent lookup, so it belongs in the global namespace beside
// QString.
inline void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}

inline void PrintTo(const QStringList& list, std::ostream* out) {
  *out << '{';
  for (qsizetype i = 0; i < list.size(); ++i) {
    if (i) *out << ", ";
    PrintTo(list[i], out);
  }
  *out << '}';
}
