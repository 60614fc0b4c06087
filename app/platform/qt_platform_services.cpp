// The Qt implementations of the platform services.
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>

#include <map>
#include <memory>

#include "app/base/model_files.h"
#include "app/base/path_bytes.h"
#include "app/platform/folder_revealer.h"
#include "app/platform/platform_services.h"
#include "app/platform/sentence_direction.h"
#include "app/platform/window_activation.h"

namespace quenlo::app {

FileFilter modelFileFilter() {
  return {QCoreApplication::translate("quenlo::app::FileDialogs", "3D Models"), modelFileExtensions()};
}

FileFilter allFilesFilter() {
  return {QCoreApplication::translate("quenlo::app::FileDialogs", "All Files"), {}};
}

QString nameFilterText(const FileFilter& filter, bool anyCase) {
  if (filter.extensions.isEmpty()) return filter.name + QStringLiteral(" (*)");
  QStringList patterns;
  for (const QString& extension : filter.extensions) {
    QString pattern = QStringLiteral("*.");
    if (!anyCase) {
      patterns << pattern + extension;
      continue;
    }
    // "*.[sS][tT][lL]": the file system model compares names with case.
    for (const QChar c : extension) {
      const QChar lower = c.toLower();
      const QChar upper = c.toUpper();
      if (lower == upper) {
        pattern += c;
      } else {
        pattern += u'[' + QString(lower) + QString(upper) + u']';
      }
    }
    patterns << pattern;
  }
  return filter.name + QStringLiteral(" (") + patterns.join(u' ') + u')';
}

namespace {

QStringList nameFilters(const std::vector<FileFilter>& filters, bool anyCase) {
  QStringList list;
  for (const FileFilter& filter : filters) list << nameFilterText(filter, anyCase);
  return list;
}

// Shows `dialog` window-modal over `parent` and calls `answer` when it
// closes; without a parent runs it modally. The dialog deletes itself.
// Accepted or not, the keyboard then goes back to the parent's window (or
// to the window the answer brought up).
void present(QWidget* parent, QFileDialog* dialog, std::function<void(QFileDialog&, bool)> answer) {
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  // The type list shows "3D Models", not the case-blind patterns.
  dialog->setOption(QFileDialog::HideNameFilterDetails);
  QPointer<QWidget> owner(parent);
  QObject::connect(dialog, &QDialog::finished, dialog, [dialog, answer, owner](int result) {
    answer(*dialog, result == QDialog::Accepted);
    returnActivation(owner);
  });
  if (parent) {
    dialog->open();
    return;
  }
  dialog->exec();
}

// A save dialog that puts the chosen path right (SaveFileRequest::pathForType)
// before Qt's own dialog checks for an existing file, so the name field shows
// what is saved and the question about replacing names that file.
class SaveDialog final : public QFileDialog {
 public:
  SaveDialog(QWidget* parent, const QString& title, const QString& directory,
             std::function<QString(const QString&)> pathForType)
      : QFileDialog(parent, title, directory), pathForType_(std::move(pathForType)) {}

  void accept() override {
    putPathRight();
    QFileDialog::accept();
  }

 private:
  void putPathRight() {
    // A dialog of the desktop has no name field of Qt's: its path is put
    // right by the caller.
    auto* name = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (!pathForType_ || !name || !name->isVisible()) return;
    const QStringList files = selectedFiles();
    // A typed folder name opens that folder.
    if (files.size() != 1 || QFileInfo(files.first()).isDir()) return;
    const QString chosen = files.first();
    const QString right = pathForType_(chosen);
    if (right == chosen) return;
    // Rows chosen in the file list win over the typed name: the list follows
    // the new name from an empty choice (the list and the tree share it).
    if (auto* list = findChild<QAbstractItemView*>(QStringLiteral("listView")); list && list->selectionModel())
      list->selectionModel()->clearSelection();
    // Only the last component changes: keep whatever folder part was typed.
    const QString typed = name->text();
    name->setText(typed.left(typed.lastIndexOf(QLatin1Char('/')) + 1) + QFileInfo(right).fileName());
  }

  std::function<QString(const QString&)> pathForType_;
};

class QtFileDialogs final : public FileDialogs {
 public:
  void openFiles(QWidget* parent, const OpenFilesRequest& request,
                 std::function<void(QStringList)> done) override {
    auto* dialog = new QFileDialog(parent, request.title, request.directory);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(request.multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    dialog->setNameFilters(nameFilters(request.filters, true));
    present(parent, dialog, [done](QFileDialog& d, bool accepted) {
      done(accepted ? d.selectedFiles() : QStringList());
    });
  }

  void saveFile(QWidget* parent, const SaveFileRequest& request,
                std::function<void(std::optional<SaveFileChoice>)> done) override {
    auto* dialog = new SaveDialog(parent, request.title, request.directory, request.pathForType);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    // The dialog puts the type's extension on the typed name, so save
    // types keep their plain patterns.
    dialog->setNameFilters(nameFilters(request.filters, false));
    dialog->setDefaultSuffix(request.defaultSuffix);
    dialog->selectFile(request.suggestedName);
    QPointer<QCheckBox> box;
    if (!request.checkBoxText.isEmpty()) {
      // Only Qt's own dialog takes extra widgets.
      dialog->setOption(QFileDialog::DontUseNativeDialog);
      if (auto* grid = qobject_cast<QGridLayout*>(dialog->layout())) {
        box = new QCheckBox(request.checkBoxText, dialog);
        box->setChecked(request.checkBoxChecked);
        grid->addWidget(box, grid->rowCount(), 0, 1, grid->columnCount());
      }
    }
    present(parent, dialog, [done, box](QFileDialog& d, bool accepted) {
      const QStringList files = d.selectedFiles();
      if (!accepted || files.isEmpty()) {
        done(std::nullopt);
        return;
      }
      done(SaveFileChoice{files.first(), box && box->isChecked()});
    });
  }

  void chooseFolder(QWidget* parent, const FolderRequest& request,
                    std::function<void(std::optional<QString>)> done) override {
    auto* dialog = new QFileDialog(parent, request.title, request.directory);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    if (!request.acceptLabel.isEmpty()) dialog->setLabelText(QFileDialog::Accept, request.acceptLabel);
    present(parent, dialog, [done](QFileDialog& d, bool accepted) {
      const QStringList files = d.selectedFiles();
      if (!accepted || files.isEmpty()) {
        done(std::nullopt);
        return;
      }
      done(files.first());
    });
  }
};

class QtAlerts final : public Alerts {
 public:
  void showError(QWidget* parent, const QString& text, const QString& details) override {
    show(parent, errorBox(parent, text, details));
  }

  quint64 showUpdatableError(QWidget* parent, const QString& text, const QString& details) override {
    // Forget the alerts closed since.
    std::erase_if(updatable_, [](const auto& entry) { return entry.second.isNull(); });
    QMessageBox* box = errorBox(parent, text, details);
    const quint64 alert = ++lastAlert_;
    updatable_.emplace(alert, box);
    show(parent, box);
    return alert;
  }

  bool updateError(quint64 alert, const QString& text, const QString& details) override {
    const auto found = updatable_.find(alert);
    if (found == updatable_.end()) return false;
    QMessageBox* box = found->second;
    if (!box || !box->isVisible()) {
      updatable_.erase(found);
      return false;
    }
    // The box fits itself to its new texts.
    box->setText(text);
    setDetails(box, details);
    return true;
  }

  void showAbout(QWidget* parent, const QString& title, const QString& richText) override {
    auto* box = new QMessageBox(QMessageBox::NoIcon, title, richText, QMessageBox::Ok, parent);
    box->setTextFormat(Qt::RichText);
    box->setIconPixmap(QApplication::windowIcon().pixmap(64, 64));
    show(parent, box);
  }

 private:
  static QMessageBox* errorBox(QWidget* parent, const QString& text, const QString& details) {
    auto* box = new QMessageBox(QMessageBox::Warning, QString(), text, QMessageBox::Ok, parent);
    // Texts from data (file names, error texts) are shown as they are.
    box->setTextFormat(Qt::PlainText);
    setDetails(box, details);
    return box;
  }
  static void setDetails(QMessageBox* box, const QString& details) {
    box->setInformativeText(details);
    // The label is made with the first text: it shows data as it is, too.
    // Every text keeps the direction of its sentence.
    for (auto* label : box->findChildren<QLabel*>()) {
      if (label->objectName() == QLatin1StringView("qt_msgbox_informativelabel"))
        label->setTextFormat(Qt::PlainText);
      keepSentenceDirection(label);
    }
  }
  static void show(QWidget* parent, QMessageBox* box) {
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<QWidget> owner(parent);
    QObject::connect(box, &QDialog::finished, box, [owner] { returnActivation(owner); });
    box->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    box->show();
  }

  quint64 lastAlert_ = 0;
  std::map<quint64, QPointer<QMessageBox>> updatable_;
};

class QtClipboard final : public Clipboard {
 public:
  void setText(const QString& text) override {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
  }
};

class QtDesktop final : public Desktop {
 public:
  bool openUrl(const QUrl& url) override { return QDesktopServices::openUrl(url); }

  void revealInFolder(const QByteArray& path) override {
    // The session bus is reached on the first reveal, not at start-up.
    if (!revealer_) {
      revealer_ = std::make_unique<FolderRevealer>(QDBusConnection::sessionBus(), [](const QUrl& folder) {
        if (QDesktopServices::openUrl(folder)) return;
        // Neither the file manager nor a program for folders: show the path,
        // as links do, so the user is told and can copy it.
        platformServices().alerts->showError(
            QApplication::activeWindow(), QCoreApplication::translate("Desktop", "No program could open the address."),
            pathText(FolderRevealer::folderPath(folder)));
      });
    }
    revealer_->reveal(path);
  }

 private:
  std::unique_ptr<FolderRevealer> revealer_;
};

}  // namespace

PlatformServices qtPlatformServices() {
  // Made once and kept for the life of the process.
  static QtFileDialogs dialogs;
  static QtAlerts alerts;
  static QtClipboard clipboard;
  static QtDesktop desktop;
  return {&dialogs, &alerts, &clipboard, &desktop};
}

PlatformServices& platformServices() {
  static PlatformServices services = qtPlatformServices();
  return services;
}

ScopedPlatformServices::ScopedPlatformServices(PlatformServices replacement)
    : saved_(platformServices()) {
  PlatformServices& current = platformServices();
  if (replacement.dialogs) current.dialogs = replacement.dialogs;
  if (replacement.alerts) current.alerts = replacement.alerts;
  if (replacement.clipboard) current.clipboard = replacement.clipboard;
  if (replacement.desktop) current.desktop = replacement.desktop;
}

ScopedPlatformServices::~ScopedPlatformServices() { platformServices() = saved_; }

}  // namespace quenlo::app
