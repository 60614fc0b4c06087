#include "app/base/load_error_text.h"

#include <QCoreApplication>
#include <QLocale>

#include <cstdint>
#include <optional>

#include "app/base/localized_error.h"
#include "mesh/mesh_load_error.h"
#include "mesh/unsupported_format.h"

namespace quenlo::app {

namespace {

using mesh::MeshLoadError;

QString tr(const char* text) { return QCoreApplication::translate("quenlo::app::loadErrorText", text); }

QString fromUtf8(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// What the too-large message says in parentheses about the limit that was
// exceeded, in that limit's own unit: nothing without a count, and nothing
// for a failed allocation (its figure is the memory then free, not the model).
QString tooLargeDetail(const MeshLoadError& error) {
  using Limit = MeshLoadError::Limit;
  const std::optional<int64_t> count =
      error.exceeded == Limit::triangles ? error.triangleCount : error.count;
  if (!count || error.exceeded == Limit::memory) return {};
  const QLocale locale;
  const QString reached = locale.toString(static_cast<qlonglong>(*count));
  const bool hasLimit = error.limit.has_value();
  const QString limit = hasLimit ? locale.toString(static_cast<qlonglong>(*error.limit)) : QString();
  switch (error.exceeded) {
    case Limit::triangles:
      return hasLimit ? tr(" (%1 triangles, limit %2)").arg(reached, limit) : tr(" (%1 triangles)").arg(reached);
    case Limit::vertices:
      return hasLimit ? tr(" (%1 vertices, limit %2)").arg(reached, limit) : tr(" (%1 vertices)").arg(reached);
    case Limit::archiveEntries:
      return hasLimit ? tr(" (%1 files in the archive, limit %2)").arg(reached, limit)
                      : tr(" (%1 files in the archive)").arg(reached);
    case Limit::bytes:
      return hasLimit ? tr(" (%1 bytes unpacked, limit %2)").arg(reached, limit)
                      : tr(" (%1 bytes unpacked)").arg(reached);
    case Limit::objects:
      return hasLimit ? tr(" (%1 objects and parts, limit %2)").arg(reached, limit)
                      : tr(" (%1 objects and parts)").arg(reached);
    case Limit::memory:
      break;
  }
  return {};
}

}  // namespace

LoadErrorText loadErrorText(const MeshLoadError& error, const QString& fileName) {
  switch (error.kind) {
    case MeshLoadError::Kind::unsupported:
      if (!error.format) {
        return {tr("Not a 3D model Quenlo can open"), tr("Quenlo opens STL, OBJ, PLY and 3MF files.")};
      }
      return {tr("%1 files aren't supported").arg(fromUtf8(mesh::label(*error.format))),
              tr("Export the model as STL, OBJ or 3MF from the app that made it, then open that file.")};
    case MeshLoadError::Kind::corrupt:
      return {tr("\u201C%1\u201D is damaged").arg(fileName),
              tr("The file could not be read (%1).").arg(fromUtf8(error.reason))};
    case MeshLoadError::Kind::truncated:
      return {tr("\u201C%1\u201D is incomplete").arg(fileName),
              tr("The file ends early (%1). Download or export it again.").arg(fromUtf8(error.reason))};
    case MeshLoadError::Kind::empty:
      if (error.vertexCount <= 0) return {tr("No surfaces to show"), tr("The file contains no triangles.")};
      return {tr("No surfaces to show"),
              tr("The file has only points or lines (%1 vertices), no triangles.")
                  .arg(QString::number(error.vertexCount))};
    case MeshLoadError::Kind::tooLarge:
      return {tr("Model too large"), tr("This model is too large to open%1.").arg(tooLargeDetail(error))};
    case MeshLoadError::Kind::io:
      return {tr("Can't read \u201C%1\u201D").arg(fileName), fromUtf8(error.message)};
    case MeshLoadError::Kind::sourceChanged:
      return {tr("The file changed"),
              tr("\u201C%1\u201D changed while it was being read. Try again.").arg(fileName)};
    case MeshLoadError::Kind::cancelled:
      return {tr("Cancelled"), QString()};
  }
  return {tr("Cancelled"), QString()};
}

LoadErrorText loadErrorText(const std::exception_ptr& error, const QString& fileName) {
  const QString title = tr("Couldn't open \u201C%1\u201D").arg(fileName);
  if (!error) return {title, tr("The operation couldn't be completed.")};
  try {
    std::rethrow_exception(error);
  } catch (const MeshLoadError& e) {
    return loadErrorText(e, fileName);
  } catch (const LocalizedError& e) {
    return {title, e.errorDescription()};
  } catch (const std::exception& e) {
    return {title, QString::fromUtf8(e.what())};
  } catch (...) {
    return {title, tr("The operation couldn't be completed.")};
  }
}

}  // namespace quenlo::app
