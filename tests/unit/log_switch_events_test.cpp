// The file-log switch seen from the window's events: a switch of the wrong
// type ends the action that wrote the record and reaches the error display,
// nothing escapes the browser event, and the window goes on; a switch that
// is on gets the records of a whole harvest.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "fakes/DeskTest.h"

namespace fs = std::filesystem;

namespace {

using fakes::FakeDesk;

const std::string kRoot = "http://site.test/";
const std::string kSearch = kRoot + "zorvik/search.jsp";
const std::string kTypeError = "Invalid data type for 'Log'";
const char kStamp[] = R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )";

// Sets an environment variable for the lifetime of the object and puts back
// what was there before.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    // The old value is copied before setenv runs, because the string getenv points to may not
    // survive the change. A variable that was not set leaves old_ empty, so the destructor removes
    // it again instead of setting it to an empty text.
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  // Only the pointer is kept, so the name has to outlive the object, as a string literal does.
  const char* name_;
  std::optional<std::string> old_;
};

class LogSwitchEvents : public fakes::DeskTest {
 protected:
  void SetUp() override {
    DeskTest::SetUp();
    top->AddFrame("top");
  }

  // Writes the whole store anew, so the last call alone decides the switch. The caller passes the
  // raw value line, type included: a quoted text is accepted, while the dword: and hex: values
  // used below raise the type error. Binary mode keeps the line ends as written.
  void SetSwitch(const std::string& valueLine) const {
    std::ofstream(store, std::ios::binary)
        << "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Log]\r\n"
        << valueLine << "\r\n";
  }
  void Complete(const std::string& url) {
    desk.browser.OnNavigateComplete2("top", url);
    desk.browser.OnDocumentComplete("top", url);
  }
  // Copies the queue and leaves it as it is, so a check does not use up the messages a later step
  // delivers.
  std::vector<unsigned> Posted() const { return {desk.loop.queue.begin(), desk.loop.queue.end()}; }
  std::string Log() const { return fakes::ReadFile(workDir.path() / "Log_File.txt"); }
  bool LogExists() const { return fs::exists(workDir.path() / "Log_File.txt"); }

  const fs::path store = workDir.path() / "registry.reg";
  // Reads store, so it must stay declared below it. As a member it is set before SetUp and the
  // test body run, and put back when the fixture goes.
  ScopedEnv registry{"HARVESTER_REGISTRY", store.string()};
};

TEST_F(LogSwitchEvents, ATypeErrorEndsTheCompletionAndTheWindowGoesOn) {
  SetSwitch("\"Log\"=dword:00000001");
  nStep = STEP_MAIN;
  desk.browser.OnNavigateComplete2("top", kRoot);
  EXPECT_NO_THROW(desk.browser.OnDocumentComplete("top", kRoot));
  EXPECT_EQ(desk.errors.shown, std::vector<std::string>{kTypeError});
  // Stopped at the frame count's record: nothing after it happened.
  EXPECT_EQ(desk.form->pMainDoc, nullptr);
  EXPECT_TRUE(Posted().empty());
  EXPECT_EQ(desk.pane.lines, std::vector<std::string>{"mmURL"});
  EXPECT_EQ(pTopDisp, std::optional<std::string>("top")) << "still waiting for the same object";
  EXPECT_FALSE(LogExists());

  SetSwitch("\"Log\"=\"true\"");
  // No new navigation is sent: the completion is accepted because pTopDisp still holds "top" from
  // the first one.
  EXPECT_NO_THROW(desk.browser.OnDocumentComplete("top", kRoot));
  EXPECT_EQ(desk.errors.shown.size(), 1u) << "no new error";
  EXPECT_NE(desk.form->pMainDoc, nullptr);
  EXPECT_EQ(Posted(), std::vector<unsigned>{WM_STEP_LOGIN});
  EXPECT_FALSE(pTopDisp.has_value());
  const std::string log = Log();
  // regex_match must cover the whole file, so a second record, or one written late for the failed
  // attempt, would fail here.
  EXPECT_TRUE(std::regex_match(log, std::regex(std::string(kStamp) + R"(Frame Count:\[2\]\r\n)")))
      << log;
}

TEST_F(LogSwitchEvents, ATypeErrorEndsTheLoginBeforeAnyFieldIsWritten) {
  main->Input("userid");
  main->Input("passwd");
  main->Script("chkLoginSubmit", [] {});
  nStep = STEP_MAIN;
  Complete(kRoot);  // no store yet: the log is off
  ASSERT_EQ(Posted(), std::vector<unsigned>{WM_STEP_LOGIN});
  SetSwitch("\"Log\"=hex:01");

  EXPECT_NO_THROW(desk.loop.DrainMessages());
  EXPECT_EQ(desk.errors.shown, std::vector<std::string>{kTypeError});
  EXPECT_EQ(nStep, STEP_MAIN);
  EXPECT_EQ(main->ValuesOf("userid"), std::vector<std::string>{""});
  EXPECT_EQ(main->scriptCalls()["chkLoginSubmit"], 0);

  // The same message once the switch is fixed logs in as usual.
  SetSwitch("\"Log\"=\"false\"");
  desk.form->DeliverMessage(WM_STEP_LOGIN);
  EXPECT_EQ(desk.errors.shown.size(), 1u);
  EXPECT_EQ(nStep, STEP_LOGIN);
  EXPECT_EQ(main->ValuesOf("userid"), std::vector<std::string>{"operator"});
  EXPECT_EQ(main->scriptCalls()["chkLoginSubmit"], 1);
  EXPECT_FALSE(LogExists());
}

TEST_F(LogSwitchEvents, ATypeErrorEndsTheHarvestAtTheFirstSavedRow) {
  main->AddTable().Row({"1", "FIRST"}).Row({"2", "SECOND"});
  nStep = STEP_SRH;
  Complete(kSearch);
  ASSERT_EQ(Posted(), std::vector<unsigned>{WM_STEP_RESULT});
  // Set only now, since the completion above writes a record too and would have met the error
  // first. The value is zero, yet it does not count as off: the type is refused whatever the
  // number.
  SetSwitch("\"Log\"=dword:00000000");

  EXPECT_NO_THROW(desk.loop.Advance(desk.form->settings().StepDelayMs));
  EXPECT_EQ(desk.loop.ticks, 1);
  EXPECT_EQ(desk.errors.shown, std::vector<std::string>{kTypeError});
  EXPECT_FALSE(fs::exists(workDir.path() / "Result.txt")) << "the row's record comes first";
  EXPECT_EQ(desk.form->stats().rowsSaved, 0);
  EXPECT_EQ(desk.form->stats().pagesHarvested, 0);
  EXPECT_FALSE(desk.loop.timer.Enabled()) << "the one-shot tick ends with the timer off";
  EXPECT_EQ(nStep, STEP_SAVE);
}

TEST_F(LogSwitchEvents, AWholeHarvestLogsEachSavedRowFollowedByAnEmptyLine) {
  SetSwitch("\"Log\"=\"true\"");
  main->AddTable()
      .Row({"<input type=checkbox>", "No", "Title"})
      .Row({"<b>123</b>", "<a href=view.jsp?id=123>Movie Title</a>", "1,234&nbsp;KB"})
      .Row({"7", "8"})
      .Row({"9", "Other"});
  nStep = STEP_SRH;
  Complete(kSearch);
  desk.loop.Advance(desk.form->settings().StepDelayMs);
  ASSERT_TRUE(desk.errors.shown.empty()) << desk.errors.shown.front();
  ASSERT_EQ(desk.form->stats().rowsSaved, 2);

  const std::string stamp = kStamp;
  // A saved row's record is the time, 41 dashes, sCell: and the row as Result.txt gets it. For the
  // 123 row the tags go, letters become capitals, 1,234 loses its comma and the non-breaking space
  // turns into a plain one, giving 123,MOVIE TITLE,1234 KB, with a comma after each cell. The
  // header and the "7", "8" row leave no record.
  const std::string record = stamp + "-{41}sCell:";
  const std::regex expected(stamp + R"(Frame Count:\[2\]\r\n)" +              //
                            record + R"(123,MOVIE TITLE,1234 KB,\r\n\r\n)" +  //
                            record + R"(9,OTHER,\r\n\r\n)");
  const std::string log = Log();
  EXPECT_TRUE(std::regex_match(log, expected)) << log;
}

}  // namespace
