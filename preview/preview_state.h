// What the preview window shows, written only on the GUI thread.
//
// The content follows the fields in this order: a model shows the view and
// the statistics line; else the too-large flag shows its message; else a
// load failure shows its text; else the spinner. Once set, the model, the
// flag and the failure are never reset.
#pragma once

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

#include "mesh/load/loaded_model.h"
#include "mesh/mesh_load_error.h"
#include "render/viewport/viewport_controller.h"

namespace quenlo::preview {

enum class PreviewContentKind { loading, tooLarge, failed, ready };

// "<name> is too large to preview here. Open it in Quenlo.", the name
// isolated in the sentence as in every failure text.
QString tooLargeText(const QString& name);
// "3D preview of <name>"
QString viewportLabelText(const QString& name);

// The title and message of a failed load, the same texts as the
// application's viewer shows; counts grouped by the current locale.
struct PreviewFailure {
  QString title;
  QString message;

  friend bool operator==(const PreviewFailure&, const PreviewFailure&) = default;
};
PreviewFailure failureText(const mesh::MeshLoadError& error, const QString& name);

class PreviewState final : public QObject {
  Q_OBJECT

 public:
  explicit PreviewState(QObject* parent = nullptr);
  ~PreviewState() override;

  const std::shared_ptr<const mesh::LoadedModel>& model() const { return model_; }
  const QString& name() const { return name_; }
  bool isTooLarge() const { return isTooLarge_; }
  // The texts of the error that ended the load.
  const std::optional<PreviewFailure>& failure() const { return failure_; }
  // Camera state of the preview's view; lives as long as the state.
  const std::shared_ptr<render::ViewportController>& controller() const { return controller_; }

  PreviewContentKind contentKind() const;

  void setName(const QString& name);
  void setModel(std::shared_ptr<const mesh::LoadedModel> model);
  void setTooLarge();
  void setFailure(PreviewFailure failure);

 signals:
  void contentChanged();

 private:
  std::shared_ptr<const mesh::LoadedModel> model_;
  QString name_;
  bool isTooLarge_ = false;
  std::optional<PreviewFailure> failure_;
  std::shared_ptr<render::ViewportController> controller_;
};

}  // namespace quenlo::preview
