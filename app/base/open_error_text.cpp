/*
 * Collects failed opens and words the alert for them. Both add() overloads keep the first few
 * failures in full and count the rest, and openErrorText() derives the number left unnamed from
 * the difference.
 */
#include "app/base/open_error_text.h"

#include <QCoreApplication>
#include <QLocale>
#include <QStringList>

#include "app/base/path_bytes.h"
#include "app/base/shown_name.h"

namespace quenlo::app {

namespace {

QString tr(const char* text) { return QCoreApplication::translate("quenlo::app::DocumentController", text); }

// The name with its middle replaced by "…" when it is longer than the
// limit; a character outside the basic plane is never cut in two.
QString shortened(const QString& name) {
  if (name.size() <= kOpenErrorNameChars) return name;
  // With a limit of 60, head is 29 and tail 30, which leaves one place for the ellipsis.
  qsizetype head = (kOpenErrorNameChars - 1) / 2;
  qsizetype tail = kOpenErrorNameChars - 1 - head;
  if (name[head].isLowSurrogate()) --head;
  if (name[name.size() - tail].isLowSurrogate()) --tail;
  return name.left(head) + QChar(0x2026) + name.right(tail);
}

}  // namespace

void OpenFailures::add(OpenFailure failure) {
  if (named.size() < namedCount) named.push_back(std::move(failure));
  ++count;
}

void OpenFailures::add(const OpenFailures& later) {
  for (const OpenFailure& failure : later.named) {
    if (named.size() == namedCount) break;
    named.push_back(failure);
  }
  // Adds the failures that `later` only counted too: 3 failures followed by 8 give 5 named and a
  // count of 11, shown as "And 6 more."
  count += later.count;
}

OpenErrorText openErrorText(const OpenFailures& failures) {
  if (failures.count == 1 && !failures.named.empty()) {
    const OpenFailure& only = failures.named.front();
    return {tr("The file \u201C%1\u201D couldn't be opened.").arg(shownName(fileNameText(only.path))), only.reason};
  }
  const QLocale locale;
  QStringList lines;
  // The two-argument arg() fills both places in one pass, so a file name containing "%2" is left
  // as it is.
  for (const OpenFailure& failure : failures.named)
    lines << tr("\u201C%1\u201D: %2").arg(shownName(shortened(fileNameText(failure.path))), failure.reason);
  const qint64 unnamed = failures.count - static_cast<qint64>(failures.named.size());
  if (unnamed > 0) lines << tr("And %1 more.").arg(locale.toString(unnamed));
  return {tr("%1 files couldn't be opened.").arg(locale.toString(failures.count)), lines.join(u'\n')};
}

}  // namespace quenlo::app
