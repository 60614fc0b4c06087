// The application of tests that show widgets with OpenGL views: shared 4.3
// core debug contexts asked for before the QApplication exists, the GPU
// service and its render context started on the GUI thread, and at the end
// the GL driver kept loaded, so that the leak check at exit can still name
// the blocks Mesa's on-screen driver holds through its own globals. The
// leak check runs once the program's other threads are gone
// (tests/leak_check_alone.h).
#pragma once

#include <QApplication>

#include <dlfcn.h>
#include <link.h>

#include <gtest/gtest.h>

#include <string>

#include "render/gl/gpu_service.h"
#include "render/gl/opengl_setup.h"
#include "render/gl/render_context.h"
#include "tests/leak_check_alone.h"

namespace quenlo::render::testing {

inline int keepDriverModuleLoaded(dl_phdr_info* info, size_t, void*) {
  const std::string name = info->dlpi_name ? info->dlpi_name : "";
  if (name.find("_dri.so") != std::string::npos) dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
  return 0;
}

class WidgetGlApplication : public ::testing::Environment {
 public:
  explicit WidgetGlApplication(const char* name) : name_(name) { test::checkLeaksAlone(); }

  void SetUp() override {
    configureOpenGl(true);
    argv_[0] = name_.data();
    app_ = new QApplication(argc_, argv_);
    ASSERT_NE(GpuService::shared(), nullptr);
    ASSERT_NE(RenderContext::shared(), nullptr);
  }
  void TearDown() override {
    dl_iterate_phdr(&keepDriverModuleLoaded, nullptr);
    delete app_;
    app_ = nullptr;
  }

 private:
  std::string name_;
  int argc_ = 1;  // QApplication keeps a reference to it
  char* argv_[2] = {nullptr, nullptr};
  QApplication* app_ = nullptr;
};

}  // namespace quenlo::render::testing
