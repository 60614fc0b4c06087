// quenlo [FILE...]: opens model files in viewer windows. A second launch
// hands its files to the running instance and exits. --help (-h) and
// --version print to standard output and exit; any other argument that
// starts with "-" and names no existing file is refused with exit status 2
// (a file of such a name opens as ./-name).
#include <QApplication>
#include <QByteArray>
#include <QList>
#include <QSettings>

#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>

#include "app/app_delegate.h"
#include "app/auxiliary_windows.h"
#include "app/base/app_settings.h"
#include "app/base/build_config.h"
#include "app/base/path_bytes.h"
#include "app/platform/focus_after_keys.h"
#include "app/platform/single_instance.h"
#include "app/platform/termination_signal.h"
#include "app/widgets/icons.h"
#include "core/report/product.h"
#include "render/gl/gpu_service.h"
#include "render/gl/opengl_setup.h"

namespace {

constexpr const char* usageText =
    "Usage: quenlo [FILE...]\n"
    "Opens 3D-printing model files (STL, OBJ, PLY, 3MF) in viewer windows; a running Quenlo opens them as tabs.\n";

bool isExistingEntry(const char* path) {
  struct stat info {};
  return lstat(path, &info) == 0;
}

// --help, -h or --version: what they print, on standard output. None of
// them opens a window or reaches a running instance, so this runs before
// the display is opened.
std::optional<int> answerInformationOption(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(usageText, stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("quenlo %s\n", quenlo::app::buildConfigString(quenlo::app::kVersionKey).toUtf8().constData());
      return 0;
    }
  }
  return std::nullopt;
}

// The first argument that looks like an option we do not have (Qt has taken
// its own out of argv by now), unless a file of that name exists.
const char* unknownOption(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (argv[i][0] == '-' && !isExistingEntry(argv[i])) return argv[i];
  return nullptr;
}

// The options the application object takes out of argv (Qt's core, GUI and
// widget options and those of the X11 platform), each with one dash or two.
// Those in valueOptions take the next argument as their value; the last
// three also come as "-name=value".
constexpr std::string_view valueOptions[] = {
    "platform", "platformpluginpath", "platformtheme", "plugin",  "qwindowgeometry", "geometry",
    "qwindowtitle", "title", "qwindowicon", "icon", "session", "display", "name", "visual",
    "style", "stylesheet", "qmljsdebugger"};
constexpr std::string_view flagOptions[] = {"reverse", "testability", "widgetcount", "qdevel",
                                            "qdebug", "nograb", "dograb"};

// unknownOption before the application object exists, which opens the
// display and would end the process when there is none: Qt's own options
// are passed over with their values. Whatever this lets through, such as a
// geometry option that only the X11 platform takes, unknownOption sees
// again once Qt has taken its own.
const char* unknownOptionBeforeQt(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (!arg.starts_with('-')) continue;
    // Qt takes its options whether or not a file has such a name.
    const std::string_view name = arg.substr(arg.starts_with("--") ? 2 : 1);
    if (std::ranges::find(flagOptions, name) != std::end(flagOptions)) continue;
    if (std::ranges::find(valueOptions, name) != std::end(valueOptions)) {
      ++i;
      continue;
    }
    const std::string_view key = name.substr(0, name.find('='));
    if (key.size() < name.size() && (key == "style" || key == "stylesheet" || key == "qmljsdebugger")) continue;
    if (!isExistingEntry(argv[i])) return argv[i];
  }
  return nullptr;
}

int refuseOption(const char* option) {
  std::fprintf(stderr, "quenlo: unknown option %s (see quenlo --help; a file of that name opens as ./%s)\n", option,
               option);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quenlo;
  if (const std::optional<int> status = answerInformationOption(argc, argv)) {
    std::fflush(stdout);
    return *status;
  }
  if (const char* option = unknownOptionBeforeQt(argc, argv)) return refuseOption(option);
  // A write past the file-size limit fails with EFBIG instead of ending the
  // process; the writers report it.
  std::signal(SIGXFSZ, SIG_IGN);
  render::configureOpenGl(false);
  // Viewers draw on their own on-screen contexts and use the GPU workers for
  // uploads: a warm-up on the workers would only delay the first model's
  // upload (measured: about 250 ms), so the workers skip it here.
  render::GpuService::setWarmsUp(false);
  QApplication app(argc, argv);  // takes Qt's own options out of argv
  if (const char* option = unknownOption(argc, argv)) return refuseOption(option);
  QApplication::setApplicationDisplayName(QString::fromUtf8(core::Product::name));
  QApplication::setDesktopFileName(QStringLiteral("quenlo"));

  // The files as the bytes the system gave (argv, less Qt's own options):
  // a name that is not UTF-8 would not survive a round trip through text.
  QList<QByteArray> files;
  for (int i = 1; i < argc; ++i) files << app::absolutePathBytes(QByteArray(argv[i]));

  // A running instance takes the files. One that took the connection but
  // did not confirm in time is busy, not gone: it may still read them, so
  // this launch does not become a second instance.
  using HandOver = app::SingleInstance::HandOver;
  auto handedOver = [&files](const QString& path) {
    const HandOver result = app::SingleInstance::handOver(path, files);
    if (result == HandOver::noAnswer)
      std::fputs("quenlo: the running instance did not answer in time\n", stderr);
    if (result == HandOver::tooLarge)
      std::fprintf(stderr, "quenlo: too many files for the running instance (at most %u paths in %lld bytes)\n",
                   app::SingleInstance::maxPaths, static_cast<long long>(app::SingleInstance::maxMessageBytes));
    return result;
  };
  std::optional<app::SingleInstance> instance;
  QString error;
  if (const std::optional<QString> path = app::SingleInstance::socketPath(&error)) {
    HandOver result = handedOver(*path);
    if (result != HandOver::noInstance) return result == HandOver::taken ? 0 : 1;
    instance.emplace(*path);
    // Another launch may have started listening meanwhile.
    if (!instance->listen()) {
      result = handedOver(*path);
      if (result != HandOver::noInstance) return result == HandOver::taken ? 0 : 1;
      instance.reset();
    }
  } else {
    std::fprintf(stderr, "quenlo: no private folder for the instance socket: %s\n",
                 error.toLocal8Bit().constData());
  }

  QApplication::setWindowIcon(app::appIcon());
  app::showFocusAfterKeys();
  app::AppSettings& settings = app::AppSettings::shared();
  app::AppDelegate delegate(settings, settings.store());
  app::registerAuxiliaryWindows(delegate);
  if (instance)
    QObject::connect(&*instance, &app::SingleInstance::received, &delegate,
                     &app::AppDelegate::handleInstanceRequest);
  app::registerBatchWindow(delegate);
  // SIGTERM and SIGINT quit as Quit does.
  app::TerminationSignal termination;
  QObject::connect(&termination, &app::TerminationSignal::received, &delegate,
                   &app::AppDelegate::quit);
  delegate.launch(files);
  const int status = app.exec();
  // The store writes lazily, from the event loop, and the shared settings
  // live on: what the windows stored on their way out (their frames) is
  // written here, whichever road led out of the loop.
  settings.store().sync();
  return status;
}
