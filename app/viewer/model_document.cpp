#include "app/viewer/model_document.h"

#include <QFile>

namespace quenlo::app {

ModelDocument::ModelDocument(QString path, AppSettings& settings, ViewerModel::Services services,
                             QObject* parent)
    : QObject(parent),
      path_(std::move(path)),
      model_(std::make_unique<ViewerModel>(std::filesystem::path(QFile::encodeName(path_).toStdString()),
                                           settings, std::move(services))) {}

ModelDocument::~ModelDocument() { model_->cancelWork(); }

}  // namespace quenlo::app
