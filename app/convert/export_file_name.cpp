/*
 * Puts the chosen format's extension on a save name by comparing, without regard to letter case,
 * the text after the last dot in the last component of the path.
 */
#include "app/convert/export_file_name.h"

namespace quenlo::app {

namespace {

QString qs(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

bool isOutputExtension(const QString& extension) {
  for (const core::OutputFormat format : core::allOutputFormats)
    if (extension.compare(qs(core::fileExtension(format)), Qt::CaseInsensitive) == 0) return true;
  return false;
}

}  // namespace

QString exportFileName(const QString& path, core::OutputFormat format) {
  const QString wanted = qs(core::fileExtension(format));
  const qsizetype nameStart = path.lastIndexOf(QLatin1Char('/')) + 1;
  const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
  // Catches both a missing dot (-1) and a dot that belongs to a folder: in "/v1.2/chain" the last
  // dot lies before nameStart, so the extension is appended and the folder name is not cut.
  if (dot < nameStart) return path + QLatin1Char('.') + wanted;
  const QString extension = path.mid(dot + 1);
  if (extension.compare(wanted, Qt::CaseInsensitive) == 0) return path;
  if (!extension.isEmpty() && !isOutputExtension(extension)) return path + QLatin1Char('.') + wanted;
  // Without the extension typed, the name may already end in the right one
  // ("chain.3mf.stl" for 3MF is "chain.3mf").
  const QString rest = path.left(dot);
  const qsizetype restDot = rest.lastIndexOf(QLatin1Char('.'));
  if (restDot >= nameStart && rest.mid(restDot + 1).compare(wanted, Qt::CaseInsensitive) == 0) return rest;
  return rest + QLatin1Char('.') + wanted;
}

}  // namespace quenlo::app
