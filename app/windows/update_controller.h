// The application's update controller: made at launch only when the build
// configures a feed address and a public key. It runs manual checks (the
// menu's "Check for Updates…" and the settings window's "Check Now"), which
// always end in a dialog, and automatic checks, which are off until the user
// turns them on, run at most once a day and speak only when a newer version
// exists. The release page opens only when the user chooses it.
//
// Settings: "updates.automaticChecks" (Boolean, false when missing) and
// "updates.lastCheck" (the UTC time of the last automatic check, ISO 8601).
#pragma once

#include <QDateTime>
#include <QObject>
#include <QSettings>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

#include "app/windows/update_checker.h"

namespace quenlo::app {

// What the controller shows; tests replace it.
class UpdatePrompter {
 public:
  virtual ~UpdatePrompter() = default;
  virtual void showUpToDate(const QString& installedVersion) = 0;
  // Answers whether the user chose to open the release page.
  virtual bool offerUpdate(const QString& latestVersion, const QString& installedVersion) = 0;
  virtual void showFailure(const QString& message) = 0;
};

// Message boxes of the application.
std::unique_ptr<UpdatePrompter> makeDialogUpdatePrompter();

class UpdateController final : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* automaticChecksKey = "updates.automaticChecks";
  static constexpr const char* lastCheckKey = "updates.lastCheck";
  // How often the controller looks whether a daily check is due.
  static constexpr int dueCheckIntervalMs = 60 * 60 * 1000;

  using Lookup = std::function<QString(const QString& key)>;
  using Clock = std::function<QDateTime()>;
  using UrlOpener = std::function<void(const QUrl&)>;

  // Whether the build configures updates: the public key and the feed
  // address both non-empty. The key is read first; without it the feed is
  // not read.
  static bool isConfigured(const Lookup& buildValue);

  struct Parts {
    UpdateChecker::Config checker;
    QSettings* store = nullptr;  // not owned
    std::unique_ptr<UpdatePrompter> prompter;
    UrlOpener openUrl;
    Clock clock;  // the current time; the system clock when empty
  };

  explicit UpdateController(Parts parts, QObject* parent = nullptr);
  ~UpdateController() override;

  bool automaticallyChecksForUpdates() const;
  void setAutomaticallyChecksForUpdates(bool on);

  // A check the user asked for: ends in a dialog. While a check runs, the
  // running one is answered with a dialog instead.
  void checkForUpdates();
  // Runs a silent check when automatic checks are on and the last one is a
  // day or more ago (or unknown, or in the future); answers whether it did.
  bool checkIfDue();
  // Looks at once (on the next turn of the event loop) and then every hour.
  void startAutomaticChecks();

  bool isChecking() const;

 signals:
  void checkFinished(const quenlo::app::UpdateCheckResult& result, bool manual);

 private:
  void resultArrived(const UpdateCheckResult& result);
  QDateTime now() const;

  Parts parts_;
  UpdateChecker* checker_ = nullptr;
  QTimer dueTimer_;
  bool manual_ = false;
};

}  // namespace quenlo::app
