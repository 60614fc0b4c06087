/*
 * Turns a failed load into a title and a message. The exception_ptr overload rethrows the error to
 * learn its type and hands a MeshLoadError to the other overload, which takes both texts from the
 * mesh layer as UTF-8.
 */
#include "app/base/load_error_text.h"

#include <QCoreApplication>
#include <QLocale>

#include <cstdint>

#include "app/base/localized_error.h"
#include "mesh/load_error_text.h"
#include "mesh/mesh_load_error.h"

namespace quenlo::app {

namespace {

using mesh::MeshLoadError;

QString tr(const char* text) { return QCoreApplication::translate("quenlo::app::loadErrorText", text); }

QString fromUtf8(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

LoadErrorText loadErrorText(const MeshLoadError& error, const QString& fileName) {
  const QLocale locale;
  const mesh::LoadErrorMessage text =
      mesh::loadErrorMessage(error, fileName.toStdString(), [&locale](int64_t value) {
        return locale.toString(static_cast<qlonglong>(value)).toStdString();
      });
  return {fromUtf8(text.title), fromUtf8(text.message)};
}

LoadErrorText loadErrorText(const std::exception_ptr& error, const QString& fileName) {
  const QString title = tr("Couldn't open \u201C%1\u201D").arg(fileName);
  // Rethrowing a null exception_ptr is undefined, so it is answered before the try.
  if (!error) return {title, tr("The operation couldn't be completed.")};
  try {
    // Handlers are tried in order: LocalizedError has to precede std::exception, or an error
    // deriving from both would show what() instead of its own description.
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
