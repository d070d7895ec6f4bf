// A Qt application object for the whole test program, created before the first
// test on the main thread (which plays the UI thread) and destroyed after the last.
#pragma once

#include <gtest/gtest.h>

#include <QtGlobal>
#include <memory>

template <class Application>
class QtEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    // Headless unless the runner chose a platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "lumivex-tests";
    static char* argv[] = {name, nullptr};
    application_ = std::make_unique<Application>(argc, argv);
  }
  void TearDown() override { application_.reset(); }

 private:
  std::unique_ptr<Application> application_;
};
