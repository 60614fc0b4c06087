// The Qt application and GPU service of the OpenGL tests.
//
// Each *_gl_test.cpp registers one QtGlEnvironment: it asks for shared
// contexts and a 4.3 core debug format before the QGuiApplication exists,
// records every GL error the workers' debug output reports, and starts the
// GPU service on the main (GUI) thread. Tests derive from GlTest, which
// fails a test that caused a GL error message. The leak check runs once the
// program's other threads are gone (tests/leak_check_alone.h).
#pragma once

#include <QGuiApplication>

#include <dlfcn.h>
#include <link.h>

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "render/gl/opengl_setup.h"
#include "render/gl/gpu_service.h"
#include "tests/leak_check_alone.h"

namespace quenlo::render::testing {

class GlErrors {
 public:
  static void record(const GlDebugMessage& m) {
    const bool fault = m.type == GL_DEBUG_TYPE_ERROR || m.type == GL_DEBUG_TYPE_UNDEFINED_BEHAVIOR ||
                       m.severity == GL_DEBUG_SEVERITY_HIGH;
    if (!fault) return;
    std::lock_guard guard(lock());
    list().push_back(m.text);
  }
  static std::vector<std::string> take() {
    std::lock_guard guard(lock());
    std::vector<std::string> out;
    out.swap(list());
    return out;
  }

 private:
  static std::mutex& lock() {
    static std::mutex m;
    return m;
  }
  static std::vector<std::string>& list() {
    static std::vector<std::string> v;
    return v;
  }
};

// Asks for shared contexts and a 4.3 core debug format; call it before the
// application object exists.
inline void useSharedDebugContexts() { configureOpenGl(true); }

class QtGlEnvironment : public ::testing::Environment {
 public:
  // Runs after the application exists and before the service starts.
  explicit QtGlEnvironment(std::function<void()> beforeStart = {})
      : beforeStart_(std::move(beforeStart)) {
    test::checkLeaksAlone();
  }

  void SetUp() override {
    useSharedDebugContexts();
    static int argc = 1;
    static char name[] = "quenlo-gl-test";
    static char* argv[] = {name, nullptr};
    app_ = new QGuiApplication(argc, argv);
    GpuService::setDebugMessageHandler(&GlErrors::record);
    if (beforeStart_) beforeStart_();
    ASSERT_NE(GpuService::shared(), nullptr);
  }

  void TearDown() override {
    keepGlDriverLoaded();
    delete app_;
    app_ = nullptr;
    GpuService::setDebugMessageHandler({});
  }

 private:
  // Closing the display unloads the GL driver, after which the leak check
  // at exit cannot name the driver's own allocations; keep it loaded.
  static void keepGlDriverLoaded() {
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void*) {
          const std::string name = info->dlpi_name ? info->dlpi_name : "";
          if (name.find("_dri.so") != std::string::npos ||
              name.find("libgallium") != std::string::npos) {
            dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
          }
          return 0;
        },
        nullptr);
  }

  std::function<void()> beforeStart_;
  QGuiApplication* app_ = nullptr;
};

class GlTest : public ::testing::Test {
 protected:
  void SetUp() override { GlErrors::take(); }
  void TearDown() override {
    const std::vector<std::string> errors = GlErrors::take();
    EXPECT_TRUE(errors.empty()) << "GL error: " << (errors.empty() ? "" : errors.front());
  }
};

}  // namespace quenlo::render::testing
