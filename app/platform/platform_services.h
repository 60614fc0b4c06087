// The platform services every window uses: dialogs, alerts, clipboard and
// desktop. By default they are the Qt implementations, made on first use
// on the GUI thread; tests put fakes in their place with
// ScopedPlatformServices.
#pragma once

#include "app/platform/alerts.h"
#include "app/platform/clipboard.h"
#include "app/platform/desktop.h"
#include "app/platform/file_dialogs.h"

namespace quenlo::app {

struct PlatformServices {
  FileDialogs* dialogs = nullptr;
  Alerts* alerts = nullptr;
  Clipboard* clipboard = nullptr;
  Desktop* desktop = nullptr;
};

// The services in use; every field is set.
PlatformServices& platformServices();

// The Qt implementations, whatever is in use now: for a test that drives
// one real service among fakes.
PlatformServices qtPlatformServices();

// Replaces the given (non-null) services for its lifetime.
class ScopedPlatformServices {
 public:
  explicit ScopedPlatformServices(PlatformServices replacement);
  ~ScopedPlatformServices();
  ScopedPlatformServices(const ScopedPlatformServices&) = delete;
  ScopedPlatformServices& operator=(const ScopedPlatformServices&) = delete;

 private:
  PlatformServices saved_;
};

}  // namespace quenlo::app
