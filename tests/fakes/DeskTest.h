// The fixture the automation's unit tests share: a FakeDesk whose top
// document is a frameset with the frame "main", a private current directory
// for "Result.txt" and the snapshots, the process-wide step reset around each
// test, and the check that every reference handed out was released.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "fakes/FakeDesk.h"
#include "fakes/TempDir.h"

namespace fakes {

class DeskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    nStep = 0;
    pTopDisp.reset();
    top = FakeDocument::Create();
    main = top->AddFrame("main");
    desk.browser.topDocument = top;
  }
  void TearDown() override {
    desk.form.reset();
    EXPECT_EQ(top->ledger().liveHandles, 0) << "every reference is released on every path";
    nStep = 0;
    pTopDisp.reset();
  }
  // A completed load of the top frame at `url`, as the browser reports it.
  void Complete(const std::string& url) {
    desk.browser.OnNavigateComplete2("top", url);
    desk.browser.OnDocumentComplete("top", url);
  }

  ScopedWorkDir workDir;  // "Result.txt" and the snapshots land here
  FakeDesk desk{FakeDesk::DefaultSettings(), workDir.path()};
  std::shared_ptr<FakeDocument> top;
  std::shared_ptr<FakeDocument> main;
};

}  // namespace fakes
