// The main window's automation: the run's state, the handlers of the browser
// events, the private messages, the timer and the buttons. The Qt window
// (ui/MainWindow.h) and the headless run bind its components to real objects.
//
// Everything here runs on the one user-interface thread, one event at a time.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "browser/Dom.h"
#include "browser/WebBrowser.h"
#include "form/Components.h"
#include "form/RowSink.h"
#include "util/HarvesterError.h"
#include "util/ResultFile.h"
#include "util/Text.h"

using text::AnsiString;

// The run's step (nStep).
inline constexpr int STEP_MAIN = 10;
inline constexpr int STEP_LOGIN = 20;
inline constexpr int STEP_SRH = 30;
inline constexpr int STEP_SAVE = 40;
inline constexpr int STEP_NEXT = 50;
inline constexpr int STEP_STOP = 60;

// The main window's private messages. The step machine takes every message
// from WM_STEP_FIRST to WM_STEP_LAST (1524 to 1530), the four with a step of
// their own (1526 to 1529) and the rest of the range alike; a message outside
// it is not the step machine's.
inline constexpr unsigned WM_STEP_LOGIN = 1526;
inline constexpr unsigned WM_STEP_KEYWORD = 1527;
inline constexpr unsigned WM_STEP_DELAY = 1528;
inline constexpr unsigned WM_STEP_RESULT = 1529;
inline constexpr unsigned WM_STEP_FIRST = 1524;
inline constexpr unsigned WM_STEP_LAST = 1530;

// The window's, read and written only on the user-interface thread. A form
// of a run that drives several browsers at once has its own (FormSteps).
extern std::int32_t nStep;
// The browser object whose completion the tracker waits for; empty when none.
extern std::optional<browser::BrowserObjectId> pTopDisp;

// Where a form keeps its step and the object its tracker waits for, when not
// in the window's globals: each worker of a parallel run has its own.
struct FormSteps {
  std::int32_t nStep = 0;
  std::optional<browser::BrowserObjectId> pTopDisp;
};

// The settings in place before the window is created; they never change while
// the process runs. The account goes nowhere but the site's login fields.
struct Settings {
  AnsiString SiteRoot;  // the home page address, ending in "/"
  std::string sUserId;  // UTF-8, as the operator gave it
  std::string sPasswd;  // UTF-8, as the operator gave it
  // The wait between a completed page and the search or harvest on it.
  int StepDelayMs = 1000;
};

struct SnapshotOptions {
  // The folder that holds one folder per keyword (default: the program folder).
  std::filesystem::path root;
  // The UTC clock; tests inject their own.
  std::function<std::tm()> utcNow;
};

// What a run has done so far, for progress lines and the summary.
struct RunStats {
  // Each page once: one gone over again on the way to a later one (see
  // PageHarvestedBefore) was counted when it was first harvested.
  int pagesHarvested = 0;
  int rowsSaved = 0;
  int rowsLost = 0;  // rows that could not be written to "Result.txt"
  int snapshots = 0;
  // Tables whose picture the browser did not give (see OnSnapshotFailed).
  int capturesFailed = 0;
};

class TForm1 {
 public:
  struct Components {
    browser::WebBrowser& WebBrowser;
    ui::LogPane& mmURL;
    ui::ProgressBar& ProgressBar1;
    ui::Timer& Timer1;
    ui::TextBox& Edit3;
    ui::MessageQueue& messages;
    ui::ErrorDisplay& errors;
  };

  // `steps` null: the globals nStep and pTopDisp (the window's). Otherwise
  // they must outlive the form.
  TForm1(Components components, Settings settings, SnapshotOptions snapshots,
         FormSteps* steps = nullptr);
  // Releases pTopDoc, pMainDoc and pTarget, in this order.
  ~TForm1();
  TForm1(const TForm1&) = delete;
  TForm1& operator=(const TForm1&) = delete;

  // --- page-load tracking ---
  void GoToUrl(const AnsiString& url);
  void WebBrowserNavigateComplete2(const browser::BrowserObjectId& pDisp, const std::string& URL);
  void WebBrowserDocumentComplete(const browser::BrowserObjectId& pDisp, const std::string& URL);
  void WebBrowserNewWindow2(bool& Cancel);
  void WebBrowserProgressChange(std::int32_t Progress, std::int32_t ProgressMax);

  // --- step machine ---
  // The window's message dispatch: 1524..1530 go to OnStepMessage only.
  // Returns false for every other message (the inherited dispatch's).
  bool WndProc(unsigned message);
  void OnStepMessage(unsigned message);
  void Timer1Timer();
  void btnAutoClick();  // "검색"
  void btnMainClick();  // "메인호출"
  void Button8Click();  // "조회중지"

  // --- form filling and script calls ---
  void btnLoginClick();
  void btnKeywordInputClick();
  void btnCallScriptClick();
  void CallScript(const AnsiString& name);
  static void InvokeScriptFunction(const browser::Document* document, const AnsiString& name);

  // --- element lookup and activation ---
  browser::Ref<browser::Element> FindElementByHref(const browser::ElementCollection& collection,
                                                   const AnsiString& href);
  void btnSrhSubmitClick();
  void btnAncSrhClick();
  void btnNextPageClick();

  // --- result harvest ---
  void btnResultSaveClick();
  // Appends to the result file ("Result.txt" in the current directory unless
  // SetResultFile said otherwise); false when it failed.
  bool AppendResultText(const AnsiString& text);
  // Where the rows go: a parallel run stages each keyword's rows in a file of
  // its own until the keywords before it are in "Result.txt".
  void SetResultFile(std::filesystem::path file) { resultFile_ = std::move(file); }
  [[nodiscard]] const std::filesystem::path& resultFile() const { return resultFile_; }
  void SaveScreenShot();

  // Runs a handler the way the event loop does: an error it raises goes to the
  // error display and does not escape.
  void Guarded(const std::function<void()>& handler);
  // Delivers one posted message (the event loop calls this).
  void DeliverMessage(unsigned message);

  // The document references, each one counted reference or empty.
  browser::Ref<browser::Document> pTopDoc;
  browser::Ref<browser::Document> pMainDoc;
  browser::Ref<browser::Element> pTarget;

  // The run's step and the object the tracker waits for: the globals, or
  // this form's own (see FormSteps).
  std::int32_t& nStep;
  std::optional<browser::BrowserObjectId>& pTopDisp;

  // Components.
  browser::WebBrowser& WebBrowser;
  ui::LogPane& mmURL;
  ui::ProgressBar& ProgressBar1;
  ui::Timer& Timer1;
  ui::TextBox& Edit3;

  const Settings& settings() const { return settings_; }
  const RunStats& stats() const { return stats_; }
  // Called after each harvest that ran to its end (for progress lines).
  std::function<void(const RunStats&)> OnPageHarvested;
  // Called when the next-page search went through every table of a page
  // without finding the cell: the search has no further page. Not called
  // when a document call failed on the way.
  std::function<void()> OnLastPage;
  // Called for each row written to "Result.txt" (not for lost rows), and
  // after each snapshot file was written, with its path and the UTC time its
  // name was made of.
  std::function<void(const SavedRow&)> OnRowSaved;
  std::function<void(const std::filesystem::path&, const std::tm& takenUtc)> OnSnapshotSaved;
  // Called instead when the browser gave no picture of the page, with why, and
  // before the blank file written in its place: that file is no picture of
  // the table, and a run cut off while it is written must not take it for one.
  std::function<void(const std::string& why)> OnSnapshotFailed;
  // Asked before each row of a harvest and before it asks for the next page:
  // true ends the harvest there (a signal stops the run). Empty: never.
  std::function<bool()> StopRequested;
  // For a run that goes over a page it harvested before (the page tried
  // again, a new login, a resumed run): true for a row, by its ordinal on the
  // page, that is in "Result.txt" already; it is passed, not written again,
  // and told through OnRowPassed. And true for a table, by its place on the
  // page, whose picture was taken before; a table whose rows were all passed
  // gets its picture only when it has none. Empty: every row is new.
  std::function<bool(int ordinal)> RowWrittenBefore;
  std::function<bool(std::int32_t table)> PictureTakenBefore;
  std::function<void(const SavedRow&)> OnRowPassed;
  // Asked once a harvest has read its page to the end: true for a page the
  // search harvested before and went over again to reach a later one. Its
  // rows and pictures count as they always do (none is written twice); the
  // page itself is not counted again. Empty: every page is a new one.
  std::function<bool()> PageHarvestedBefore;
  // Called right before a table's picture is taken, with the table's place
  // on the page: a run killed while it is written can tell afterwards.
  std::function<void(std::int32_t table)> OnSnapshotTaking;

 private:
  // The harvest's reading of one result page (harvest/ResultHarvest.cpp); it
  // counts rows in the run's figures.
  class PageHarvest;

  // Whether `url` (UTF-8) is of the origin of SiteRoot.
  bool IsSiteOrigin(const std::string& url) const;
  // Tells of a document the account must not go to, `what` naming it ("frame
  // \"main\""), by the origin of `url` (nothing: its address could not be
  // read): one line on the log pane and the error that ends the handler.
  [[noreturn]] void RefuseOtherOrigin(const std::optional<std::string>& url,
                                      const AnsiString& what);

  ui::MessageQueue& messages_;
  ui::ErrorDisplay& errors_;
  Settings settings_;
  SnapshotOptions snapshots_;
  RunStats stats_;
  std::filesystem::path resultFile_ = util::kResultFileName;
  // The length of the result file after the last row appended to it.
  std::int64_t resultLength_ = -1;
};
