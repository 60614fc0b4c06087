/*
 * Keeps the file's path as bytes, builds the ViewerModel from them and cancels its work on
 * destruction.
 */
#include "app/viewer/model_document.h"

#include "app/base/path_bytes.h"

namespace quenlo::app {

// The model reads path_, not the moved-from parameter, so path_ must stay declared before model_.
ModelDocument::ModelDocument(QByteArray path, AppSettings& settings, ViewerModel::Services services,
                             QObject* parent)
    : QObject(parent),
      path_(std::move(path)),
      model_(std::make_unique<ViewerModel>(std::filesystem::path(path_.toStdString()), settings,
                                           std::move(services))) {}

ModelDocument::~ModelDocument() { model_->cancelWork(); }

QString ModelDocument::path() const { return pathText(path_); }

}  // namespace quenlo::app
