// The leak check of a test program that runs Qt, windows or OpenGL.
//
// The sanitizer's own check runs at the very end of the process and stops
// every thread it finds with ptrace while it scans memory. In these
// programs some threads are still on their way out at that moment: Qt
// ends its D-Bus thread in a static destructor just before the check, and
// QThread::wait() returns before the thread itself is gone, so what the
// check sees of them depends on timing.
//
// checkLeaksAlone() moves the check to an exit handler that runs after the
// static objects made later (Qt's among them) are destroyed: it waits until
// the calling thread is the process's only one, then runs the same full
// check. The check at the very end is skipped, since it already ran.
//
// (The check's own crash at exit, "Tracer caught signal 11", had another
// cause: see intercept_tls_get_addr in scripts/test.sh.)
#pragma once

#include <dirent.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

// Present in sanitizer builds only.
extern "C" __attribute__((weak)) void __lsan_do_leak_check();

namespace quenlo::test {

// The ids of this process's threads, from /proc/self/task.
inline std::vector<std::string> processThreadIds() {
  std::vector<std::string> ids;
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return ids;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ids.emplace_back(entry->d_name);
  }
  closedir(dir);
  return ids;
}

inline std::string threadName(const std::string& id) {
  std::ifstream comm("/proc/self/task/" + id + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

// Waits until no other thread is left, for at most `limit`; false (and the
// threads named on stderr) when some are still running then.
inline bool waitUntilOnlyThread(std::chrono::seconds limit) {
  const auto giveUp = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const std::vector<std::string> ids = processThreadIds();
    if (ids.size() <= 1) return true;
    if (std::chrono::steady_clock::now() > giveUp) {
      std::fputs("threads still running before the leak check:", stderr);
      for (const std::string& id : ids) std::fprintf(stderr, " %s (%s)", id.c_str(), threadName(id).c_str());
      std::fputs("\n", stderr);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

inline void leakCheckAlone() {
  if (!__lsan_do_leak_check) return;
  // A thread that never ends is a fault of its own; the check then still
  // runs, with that thread stopped where it waits.
  waitUntilOnlyThread(std::chrono::seconds(60));
  __lsan_do_leak_check();
}

// Call before the application object exists (a test environment's
// constructor does): the handler must be registered before the static
// objects whose destructors end Qt's threads.
inline void checkLeaksAlone() {
  static const bool registered = std::atexit(&leakCheckAlone) == 0;
  (void)registered;
}

}  // namespace quenlo::test
