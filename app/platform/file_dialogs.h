// Open, save and folder dialogs, behind an interface that tests replace.
//
// With a parent window a dialog is window-modal and `done` runs once the
// user has answered, after the call returned; without one it is modal for
// the application and `done` runs before the call returns. `done` always
// runs exactly once, on the GUI thread.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

class QWidget;

namespace quenlo::app {

// One entry of a dialog's file-type list: "3D Models" with {"stl", "obj"}.
struct FileFilter {
  QString name;
  QStringList extensions;  // without the dot; open dialogs match any letter case; none: every file
};

struct OpenFilesRequest {
  QString title;
  QString directory;
  std::vector<FileFilter> filters;
  bool multiple = true;
};

struct SaveFileRequest {
  QString title;
  QString directory;
  QString suggestedName;  // file name shown in the name field
  std::vector<FileFilter> filters;
  QString defaultSuffix;  // added to a typed name without extension
  // Turns the chosen path into the one that is saved (the type's extension
  // put right); none keeps it. Qt's own dialog applies it before it checks
  // for an existing file, so its name field shows the result and it asks
  // about replacing that file; a dialog of the desktop returns the path as
  // chosen, and callers apply it once more.
  std::function<QString(const QString&)> pathForType;
  // A check box under the file list, shown when the text is not empty.
  QString checkBoxText;
  bool checkBoxChecked = false;
};

struct SaveFileChoice {
  QString path;
  bool checkBoxChecked = false;
};

struct FolderRequest {
  QString title;
  QString directory;
  QString acceptLabel;  // text of the default button; Qt's own when empty
};

class FileDialogs {
 public:
  virtual ~FileDialogs() = default;
  // The chosen files; empty when cancelled.
  virtual void openFiles(QWidget* parent, const OpenFilesRequest& request,
                         std::function<void(QStringList)> done) = 0;
  virtual void saveFile(QWidget* parent, const SaveFileRequest& request,
                        std::function<void(std::optional<SaveFileChoice>)> done) = 0;
  // Folders may be created in the dialog.
  virtual void chooseFolder(QWidget* parent, const FolderRequest& request,
                            std::function<void(std::optional<QString>)> done) = 0;
};

// The readable model types: "3D Models" with the model file extensions
// (stl, obj, ply, 3mf and zip).
FileFilter modelFileFilter();

// "All Files": every file (no extension list).
FileFilter allFilesFilter();

// The name filter of QFileDialog: "name (*.[sS][tT][lL] ...)", which
// matches the extensions in any letter case, or "name (*.stl ...)".
QString nameFilterText(const FileFilter& filter, bool anyCase = true);

}  // namespace quenlo::app
