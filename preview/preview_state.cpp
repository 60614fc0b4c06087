/*
 * Holds what the preview shows and builds its texts. Each setter stores its value and emits
 * contentChanged when something changed; contentKind derives the kind from the stored fields on
 * request, so there is no separate kind to keep in step.
 */
#include "preview/preview_state.h"

#include <QLocale>

#include <utility>

#include "mesh/display_text.h"
#include "mesh/load_error_text.h"

namespace quenlo::preview {

namespace {

// The name as it stands inside a sentence: isolated, so that its letters'
// direction stays its own (mesh::shownName).
std::string inSentence(const QString& name) { return mesh::shownName(name.toStdString()); }

}  // namespace

QString tooLargeText(const QString& name) {
  return QString::fromStdString(inSentence(name)) +
         QStringLiteral(" is too large to preview here. Open it in Quenlo.");
}

QString viewportLabelText(const QString& name) { return QStringLiteral("3D preview of ") + name; }

PreviewFailure failureText(const mesh::MeshLoadError& error, const QString& name) {
  const QLocale locale;
  // The callback groups digits by the locale, so 1234567 becomes 1,234,567 in US English.
  const mesh::LoadErrorMessage text =
      mesh::loadErrorMessage(error, inSentence(name), [&locale](int64_t value) {
        return locale.toString(static_cast<qlonglong>(value)).toStdString();
      });
  return {QString::fromStdString(text.title), QString::fromStdString(text.message)};
}

PreviewState::PreviewState(QObject* parent)
    : QObject(parent), controller_(std::make_shared<render::ViewportController>()) {}

PreviewState::~PreviewState() = default;

PreviewContentKind PreviewState::contentKind() const {
  // Tested in order of precedence: a model that arrives after a failure still wins.
  if (model_) return PreviewContentKind::ready;
  if (isTooLarge_) return PreviewContentKind::tooLarge;
  if (failure_) return PreviewContentKind::failed;
  return PreviewContentKind::loading;
}

void PreviewState::setName(const QString& name) {
  if (name_ == name) return;
  name_ = name;
  emit contentChanged();
}

void PreviewState::setModel(std::shared_ptr<const mesh::LoadedModel> model) {
  // A null model or a second one is ignored without a signal, so the first model stays for the
  // state's lifetime.
  if (!model || model_) return;
  model_ = std::move(model);
  emit contentChanged();
}

void PreviewState::setTooLarge() {
  if (isTooLarge_) return;
  isTooLarge_ = true;
  emit contentChanged();
}

void PreviewState::setFailure(PreviewFailure failure) {
  if (failure_) return;
  failure_ = std::move(failure);
  emit contentChanged();
}

}  // namespace quenlo::preview
