/*
 * Decides when update checks run and which results the user sees. Manual requests and a repeating
 * timer share one UpdateChecker, and manual_ records which kind of check its result belongs to
 * when it reaches resultArrived(). The settings store holds the automatic-check choice and the
 * time of the last automatic check.
 */
#include "app/windows/update_controller.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

#include <utility>

namespace quenlo::app {

namespace {

constexpr qint64 kSecondsPerDay = 24 * 60 * 60;

QString text(const char* source) {
  return QCoreApplication::translate("UpdateController", source);
}

// Each box blocks its caller in exec() until it is answered, while timers and other events go on
// being handled.
class DialogUpdatePrompter final : public UpdatePrompter {
 public:
  void showUpToDate(const QString& installedVersion) override {
    QMessageBox box(QMessageBox::Information, text("You’re up to date"),
                    text("Quenlo %1 is the newest version available.").arg(installedVersion),
                    QMessageBox::Ok, QApplication::activeWindow());
    box.exec();
  }

  bool offerUpdate(const QString& latestVersion, const QString& installedVersion) override {
    QMessageBox box(QMessageBox::Information, text("A new version of Quenlo is available"),
                    text("Quenlo %1 is available; you have %2. Open its release page to "
                         "download it?")
                        .arg(latestVersion, installedVersion),
                    QMessageBox::NoButton, QApplication::activeWindow());
    QPushButton* open = box.addButton(text("Open Release Page"), QMessageBox::AcceptRole);
    box.addButton(text("Later"), QMessageBox::RejectRole);
    box.setDefaultButton(open);
    box.exec();
    // Closing the box without choosing a button counts as "Later".
    return box.clickedButton() == open;
  }

  void showFailure(const QString& message) override {
    QMessageBox box(QMessageBox::Warning, text("Update check failed"), message, QMessageBox::Ok,
                    QApplication::activeWindow());
    box.exec();
  }
};

}  // namespace

std::unique_ptr<UpdatePrompter> makeDialogUpdatePrompter() {
  return std::make_unique<DialogUpdatePrompter>();
}

// Tests only that both values are present; the key's length and the https scheme are checked when
// a check starts.
bool UpdateController::isConfigured(const Lookup& buildValue) {
  if (buildValue(QStringLiteral("updatePublicKey")).isEmpty()) return false;
  return !buildValue(QStringLiteral("updateFeed")).isEmpty();
}

UpdateController::UpdateController(Parts parts, QObject* parent)
    : QObject(parent), parts_(std::move(parts)) {
  Q_ASSERT(parts_.store && parts_.prompter);
  // The checker gets a copy of its configuration, as resultArrived() still reads installedVersion
  // from parts_.
  checker_ = new UpdateChecker(parts_.checker, this);
  connect(checker_, &UpdateChecker::finished, this, &UpdateController::resultArrived);
  dueTimer_.setInterval(dueCheckIntervalMs);
  connect(&dueTimer_, &QTimer::timeout, this, &UpdateController::checkIfDue);
}

UpdateController::~UpdateController() = default;

// A missing setting reads as off.
bool UpdateController::automaticallyChecksForUpdates() const {
  const QVariant value = parts_.store->value(QLatin1String(automaticChecksKey));
  // The settings file keeps no types: "true" reads back as text.
  return value.isValid() && value.toString() == QLatin1String("true");
}

void UpdateController::setAutomaticallyChecksForUpdates(bool on) {
  parts_.store->setValue(QLatin1String(automaticChecksKey), on);
}

bool UpdateController::isChecking() const { return checker_->isRunning(); }

// If an automatic check is already running, start() does nothing, but the flag turns its result
// into a manual one, so the user still gets an answer. The last-check time is not touched.
void UpdateController::checkForUpdates() {
  manual_ = true;
  checker_->start();
}

bool UpdateController::checkIfDue() {
  if (!automaticallyChecksForUpdates() || checker_->isRunning()) return false;
  const QDateTime current = now();
  const QDateTime last = QDateTime::fromString(
      parts_.store->value(QLatin1String(lastCheckKey)).toString(), Qt::ISODate);
  // A missing, unreadable or future time does not hold a check back, so a clock set back cannot
  // block checks. After 86,399 seconds it is still too early; at 86,400 the check is due.
  if (last.isValid() && last <= current && last.secsTo(current) < kSecondsPerDay) return false;
  // Recorded when the check starts: an unreachable server is tried again
  // the next day, not every hour.
  parts_.store->setValue(QLatin1String(lastCheckKey),
                         current.toUTC().toString(Qt::ISODate));
  manual_ = false;
  checker_->start();
  return true;
}

void UpdateController::startAutomaticChecks() {
  dueTimer_.start();
  // Makes the first test on the next event-loop turn instead of a whole interval later.
  QTimer::singleShot(0, this, &UpdateController::checkIfDue);
}

void UpdateController::resultArrived(const UpdateCheckResult& result) {
  // Taken and reset before the signal and the dialogs, during which another check may start and
  // set the flag for itself.
  const bool manual = std::exchange(manual_, false);
  emit checkFinished(result, manual);
  const QString installed = parts_.checker.installedVersion;
  switch (result.kind) {
    case UpdateCheckResult::Kind::available:
      // A new version is offered after automatic checks too; the other two outcomes stay silent
      // unless the user asked.
      if (parts_.prompter->offerUpdate(result.latestVersion, installed) && parts_.openUrl) {
        parts_.openUrl(result.releasePage);
      }
      return;
    case UpdateCheckResult::Kind::upToDate:
      if (manual) parts_.prompter->showUpToDate(installed);
      return;
    case UpdateCheckResult::Kind::failed:
      if (manual) parts_.prompter->showFailure(result.message);
      return;
  }
}

QDateTime UpdateController::now() const {
  return parts_.clock ? parts_.clock() : QDateTime::currentDateTimeUtc();
}

}  // namespace quenlo::app
