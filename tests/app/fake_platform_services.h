// Platform services that record what a window asked of them and answer as
// the test says, installed for one scope.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>
#include <vector>

#include "app/base/path_bytes.h"
#include "app/platform/alerts.h"
#include "app/platform/clipboard.h"
#include "app/platform/desktop.h"
#include "app/platform/file_dialogs.h"
#include "app/platform/platform_services.h"

namespace quenlo::app::testing {

class FakeDialogs final : public FileDialogs {
 public:
  void openFiles(QWidget*, const OpenFilesRequest& request,
                 std::function<void(QStringList)> done) override {
    lastOpen = request;
    done(openAnswer);
  }
  void saveFile(QWidget*, const SaveFileRequest& request,
                std::function<void(std::optional<SaveFileChoice>)> done) override {
    lastSave = request;
    ++saves;
    done(saveAnswer);
  }
  void chooseFolder(QWidget*, const FolderRequest&,
                    std::function<void(std::optional<QString>)> done) override {
    done(std::nullopt);
  }

  QStringList openAnswer;
  std::optional<SaveFileChoice> saveAnswer;
  OpenFilesRequest lastOpen;
  SaveFileRequest lastSave;
  int saves = 0;
};

class FakeAlerts final : public Alerts {
 public:
  void showError(QWidget*, const QString& text, const QString& details) override {
    errors << text;
    errorDetails << details;
  }
  // Updatable alerts are recorded like the others; they count as closed at
  // once unless `keepUpdatableOpen`, and then an update replaces the texts
  // recorded for that alert.
  quint64 showUpdatableError(QWidget* parent, const QString& text, const QString& details) override {
    showError(parent, text, details);
    updatable.push_back(errors.size() - 1);
    return updatable.size();
  }
  bool updateError(quint64 alert, const QString& text, const QString& details) override {
    if (!keepUpdatableOpen || alert == 0 || alert > updatable.size()) return false;
    const qsizetype at = updatable[alert - 1];
    errors[at] = text;
    errorDetails[at] = details;
    ++updates;
    return true;
  }
  void showAbout(QWidget*, const QString& title, const QString& richText) override {
    aboutTitle = title;
    aboutText = richText;
  }
  QStringList errors;
  QStringList errorDetails;
  std::vector<qsizetype> updatable;  // per updatable alert, its place in `errors`
  bool keepUpdatableOpen = false;
  int updates = 0;
  QString aboutTitle;
  QString aboutText;
};

class FakeClipboard final : public Clipboard {
 public:
  void setText(const QString& value) override {
    text = value;
    ++sets;
  }
  QString text;
  int sets = 0;
};

class FakeDesktop final : public Desktop {
 public:
  bool openUrl(const QUrl& url) override {
    opened << url;
    return opens;
  }
  void revealInFolder(const QByteArray& path) override {
    revealed << pathText(path);
    revealedBytes << path;
  }
  QList<QUrl> opened;
  QStringList revealed;  // as the user reads them
  QList<QByteArray> revealedBytes;
  bool opens = true;
};

// The four fakes, in place of the real services while it lives.
class FakePlatform {
 public:
  FakePlatform() : scope_(PlatformServices{&dialogs, &alerts, &clipboard, &desktop}) {}
  FakeDialogs dialogs;
  FakeAlerts alerts;
  FakeClipboard clipboard;
  FakeDesktop desktop;

 private:
  ScopedPlatformServices scope_;
};

}  // namespace quenlo::app::testing
