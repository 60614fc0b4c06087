// One open model file: its canonical path, its viewer model and the
// requests its window's menu makes to its view. A document never reads or
// writes the file itself; the viewer model's load reads it, and a file that
// cannot be read still opens a tab that shows the failure. Nothing is ever
// edited, so closing never asks to save.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>

#include "app/viewer/viewer_model.h"

namespace quenlo::app {

class AppSettings;

// What the menu asks of a document's view: `showExport` presents the export
// sheet, and the sheet sets it back to false when it closes.
class ViewerActions final : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  bool showExport() const { return showExport_; }
  void setShowExport(bool show) {
    if (show == showExport_) return;
    showExport_ = show;
    emit showExportChanged(show);
  }

 signals:
  void showExportChanged(bool show);

 private:
  bool showExport_ = false;
};

class ModelDocument final : public QObject {
  Q_OBJECT

 public:
  // `path` is canonical, the bytes the file system names the file by. The
  // model is made here; load() is not called.
  ModelDocument(QByteArray path, AppSettings& settings, ViewerModel::Services services,
                QObject* parent = nullptr);
  ~ModelDocument() override;

  const QByteArray& filePath() const { return path_; }
  // The path as the user reads it (pathText).
  QString path() const;
  ViewerModel& model() const { return *model_; }
  ViewerActions& actions() { return actions_; }

 private:
  QByteArray path_;
  ViewerActions actions_;
  std::unique_ptr<ViewerModel> model_;
};

}  // namespace quenlo::app
