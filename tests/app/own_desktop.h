// A desktop of the test program's own for the windows it shows itself: an
// Xvfb screen with the openbox window manager, so that window activation
// and keyboard focus go as on a user's desktop (transient sheets, the
// window manager's focus) and no other test's windows take them.
//
// Registered as a test environment before the one that makes the
// application object: it starts the screen, points DISPLAY at it (Qt, and
// the xdotool a test runs, connect there) and starts the window manager,
// all before Qt connects to any display. Torn down after the application,
// it stops both. The programs are started without Qt, which does not exist
// yet.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace quenlo::app::testing {

class OwnDesktop : public ::testing::Environment {
 public:
  OwnDesktop(int width, int height) : screen_(std::to_string(width) + "x" + std::to_string(height) + "x24") {}

  void SetUp() override {
    int pipe[2];
    ASSERT_EQ(pipe2(pipe, O_CLOEXEC), 0);
    // The server writes the number of the display it took to descriptor 9.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe[1], displayFd);
    xvfb_ = spawn({"Xvfb", "-displayfd", std::to_string(displayFd), "-screen", "0", screen_, "-nolisten",
                   "tcp", "-noreset"},
                  &actions);
    posix_spawn_file_actions_destroy(&actions);
    close(pipe[1]);
    ASSERT_GT(xvfb_, 0) << "Xvfb did not start";
    const std::string number = readLine(pipe[0]);
    close(pipe[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb named no display";
    display_ = ":" + number;
    setenv("DISPLAY", display_.c_str(), 1);

    openbox_ = spawn({"openbox"}, nullptr);
    ASSERT_GT(openbox_, 0) << "openbox did not start";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!hasWindowManager()) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "openbox did not take the screen";
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  void TearDown() override {
    stop(openbox_);
    stop(xvfb_);
  }

 private:
  static constexpr int displayFd = 9;

  static pid_t spawn(const std::vector<std::string>& arguments, const posix_spawn_file_actions_t* actions) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    return posix_spawnp(&pid, argv[0], actions, nullptr, argv.data(), environ) == 0 ? pid : -1;
  }

  // The first line written to `fd` within a minute; empty when none came.
  static std::string readLine(int fd) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd ready{fd, POLLIN, 0};
      if (poll(&ready, 1, 100) <= 0) continue;
      char c = 0;
      if (read(fd, &c, 1) != 1) break;
      if (c == '\n') return line;
      line += c;
    }
    return {};
  }

  static void stop(pid_t& pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }

  bool hasWindowManager() const {
    xcb_connection_t* c = xcb_connect(display_.c_str(), nullptr);
    bool found = false;
    if (!xcb_connection_has_error(c)) {
      static const char name[] = "_NET_SUPPORTING_WM_CHECK";
      xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof name - 1, name), nullptr);
      const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
      if (atom) {
        xcb_get_property_reply_t* property =
            xcb_get_property_reply(c, xcb_get_property(c, 0, screen->root, atom->atom, XCB_ATOM_WINDOW, 0, 1), nullptr);
        found = property && xcb_get_property_value_length(property) > 0;
        std::free(property);
      }
      std::free(atom);
    }
    xcb_disconnect(c);
    return found;
  }

  std::string screen_;
  std::string display_;
  pid_t xvfb_ = -1;
  pid_t openbox_ = -1;
};

}  // namespace quenlo::app::testing
