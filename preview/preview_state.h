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
#include "render/viewport/viewport_controller.h"

namespace quenlo::preview {

enum class PreviewContentKind { loading, tooLarge, failed, ready };

// "<name> is too large to preview here. Open it in Quenlo."
QString tooLargeText(const QString& name);
// "3D preview of <name>"
QString viewportLabelText(const QString& name);

class PreviewState final : public QObject {
  Q_OBJECT

 public:
  explicit PreviewState(QObject* parent = nullptr);
  ~PreviewState() override;

  const std::shared_ptr<const mesh::LoadedModel>& model() const { return model_; }
  const QString& name() const { return name_; }
  bool isTooLarge() const { return isTooLarge_; }
  // The text of the error that ended the load.
  const std::optional<QString>& failure() const { return failure_; }
  // Camera state of the preview's view; lives as long as the state.
  const std::shared_ptr<render::ViewportController>& controller() const { return controller_; }

  PreviewContentKind contentKind() const;

  void setName(const QString& name);
  void setModel(std::shared_ptr<const mesh::LoadedModel> model);
  void setTooLarge();
  void setFailure(const QString& text);

 signals:
  void contentChanged();

 private:
  std::shared_ptr<const mesh::LoadedModel> model_;
  QString name_;
  bool isTooLarge_ = false;
  std::optional<QString> failure_;
  std::shared_ptr<render::ViewportController> controller_;
};

}  // namespace quenlo::preview
