// The alert of explicit opens that failed: the paths of one request (a
// command line, a hand-over, an open dialog's answer, a recent file) that
// are no file to open, each with its reason.
//
// One failure has the alert of a single file: "The file “name” couldn't be
// opened." over its reason. Several make one alert that counts them and
// names the first few with their reasons; the rest are only counted, so the
// alert costs the same for ten paths as for ten thousand. Each name is
// isolated in its sentence (mesh::shownName), which so keeps its own
// direction. Keeps no state; any thread.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <vector>

namespace quenlo::app {

struct OpenFailure {
  QByteArray path;
  QString reason;
};

struct OpenFailures {
  // How many the alert names.
  static constexpr std::size_t namedCount = 5;

  std::vector<OpenFailure> named;  // the first namedCount failures, in order
  qint64 count = 0;                // all of them

  void add(OpenFailure failure);
  // The failures of a later request, after these.
  void add(const OpenFailures& later);
};

struct OpenErrorText {
  QString text;     // the bold line
  QString details;  // below it
};

// Longer file names are shortened in the middle in an alert of several.
inline constexpr qsizetype kOpenErrorNameChars = 60;

// The texts of the alert; counts are grouped by the current locale.
OpenErrorText openErrorText(const OpenFailures& failures);

}  // namespace quenlo::app
