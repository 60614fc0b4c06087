// Whether camera moves should jump instead of animating: the desktop's
// "reduce motion" wish, read each time a move would start.
//
// The default provider asks the desktop settings portal for the
// org.gnome.desktop.interface enable-animations key over the session bus;
// animations off means reduced motion. When no portal answers (no bus, no
// portal running, no such key, an error), the answer is false: moves
// animate. Tests and hosts put another provider in its place.
//
// GUI thread only.
#pragma once

#include <functional>

namespace quenlo::render {

using ReduceMotionProvider = std::function<bool()>;

// Asks the current provider.
bool reduceMotion();

// The settings portal's answer, read now.
bool desktopReducesMotion();

// Replaces the provider for its lifetime; an empty provider means "never".
class ScopedReduceMotion {
 public:
  explicit ScopedReduceMotion(ReduceMotionProvider provider);
  ~ScopedReduceMotion();
  ScopedReduceMotion(const ScopedReduceMotion&) = delete;
  ScopedReduceMotion& operator=(const ScopedReduceMotion&) = delete;

 private:
  ReduceMotionProvider saved_;
};

}  // namespace quenlo::render
