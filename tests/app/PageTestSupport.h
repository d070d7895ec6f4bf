// A page for tests: the application's MainPage with its markup, the Qt
// application and UI dispatcher, private data folders, and a request starter
// that records every request and completes it with a chosen result.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "app/MainPage.h"
#include "engine/HdrPanel.h"

namespace apptest {

// The panel's lock and its count of work waiting for it, from outside.
concurrency::critical_section& PanelLock(Lumivex::HdrPanel* panel);
size_t Waiting(Lumivex::HdrPanel* panel);

struct Request {
  Lumivex::RequestKind kind;
  std::shared_ptr<Lumivex::ParametersView> parameters;
};

class PageTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A new page whose requests go to the recorder (true: the real panel).
  std::unique_ptr<Lumivex::MainPage> MakePage(bool realPanel = false);
  template <class T>
  T* Element(const char* name) const {
    T* element = page->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(element, nullptr) << name;
    return element;
  }
  std::vector<Request> Take();
  size_t Count(Lumivex::RequestKind kind) const;
  // Runs the UI loop until `done` or a generous bound.
  static bool ProcessUntil(const std::function<bool()>& done);
  static void ProcessPending();
  // A w x h Radiance file with one bright pixel at (bx, by), in the test's folder.
  std::filesystem::path WriteImage(const std::string& name, int w, int h, int bx, int by);

  std::unique_ptr<Lumivex::MainPage> page;
  std::vector<Request> requests;
  // What the recorder's operations end with: a result, or an error.
  bool nextResult = true;
  bool nextFails = false;
  // When set, the recorder's operations report it once on a worker before they end.
  std::optional<Lumivex::UpdateProgress> nextProgress;
  std::filesystem::path root;
};

}  // namespace apptest
