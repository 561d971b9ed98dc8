#include "keyword/KeywordRunner.h"

#include <algorithm>
#include <ostream>
#include <utility>

#include "actions/InputFields.h"
#include "driver/SiteAddresses.h"
#include "export/JsonlExport.h"
#include "harvest/SnapshotFile.h"
#include "keyword/Classify.h"
#include "keyword/RetryPolicy.h"
#include "util/Failpoint.h"
#include "util/Fd.h"

namespace run {
namespace {

// The document of the frame "main" of the page shown now, read afresh (the
// form resolves its own only as a handled completion).
browser::Ref<browser::Document> MainFrameDocument(browser::WebBrowser& control) {
  browser::Ref<browser::Node> top = control.Document();
  if (!top) return nullptr;
  browser::Ref<browser::Document> document = top->QueryDocument();
  if (!document) return nullptr;
  browser::Ref<browser::FramesCollection> frames = document->get_frames();
  if (!frames) return nullptr;
  browser::Ref<browser::Node> item = frames->item("main");
  if (!item) return nullptr;
  browser::Ref<browser::Window> window = item->QueryWindow();
  return window ? window->get_document() : nullptr;
}

std::int64_t FileLength(const char* file) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  return ec ? 0 : static_cast<std::int64_t>(size);
}

}  // namespace

KeywordReport EndedBefore(const KeywordTask& task) {
  KeywordReport report;
  report.keyword = task.keyword;
  report.exitCode = task.progress.exitCode;
  report.endedBefore = true;
  // Its pictures are those of its tables.
  const KeywordFigures done = task.progress.Done(true);
  report.pages = done.pages;
  report.rows = done.rows;
  report.snapshots = done.snapshots;
  report.before = done;
  report.rowsIn = "Result.txt";
  return report;
}

KeywordRunner::KeywordRunner(Desk& desk, browser::BrowserHost& host, const RunOptions& options,
                             exports::ExportSet& exports, Journal* journal, std::ostream& err,
                             const StopSignals* stop)
    : desk_(desk),
      form_(desk.form()),
      host_(host),
      options_(options),
      runExports_(exports),
      runJournal_(journal),
      exports_(&exports),
      journal_(journal),
      err_(err),
      archive_(archive::KeywordArchive::For(options, err)),
      stop_(stop),
      watch_(RunWatch::Probes{
                 .quiet = [this] { return browserFailed_ || (desk_.idle() && !host_.IsLoading()); },
                 .loading = [this] { return !browserFailed_ && host_.IsLoading(); },
                 .eventsPending = [this] { return desk_.eventsPending(); },
                 .settled =
                     [this] {
                       return browserFailed_ || (desk_.idleButForEvents() && !host_.IsLoading());
                     },
                 .askBrowser = [this] { (void)host_.Browser().ReadyState(); },
             },
             std::chrono::milliseconds(options.pageTimeoutMs)) {
  retryTimer_.setSingleShot(true);
  QObject::connect(&retryTimer_, &QTimer::timeout, [this] { TryAgain(); });
  watch_.onDeadline = [this](std::optional<PageTimeout::TimePoint> deadline) {
    host_.SetCallDeadline(deadline);
  };
  Bind();
}

KeywordRunner::~KeywordRunner() {
  form_.OnPageHarvested = nullptr;
  form_.OnLastPage = nullptr;
  form_.OnSnapshotTaking = nullptr;
  desk_.OnEventHandled(nullptr);
  form_.OnRowSaved = nullptr;
  form_.OnRowPassed = nullptr;
  form_.PageHarvestedBefore = nullptr;
  form_.OnSnapshotSaved = nullptr;
  form_.OnSnapshotFailed = nullptr;
  form_.StopRequested = nullptr;
  form_.RowWrittenBefore = nullptr;
  form_.PictureTakenBefore = nullptr;
  host_.OnDocumentFailed = nullptr;
  // Nobody watches the page any more to say when it came.
  host_.SetCallDeadline(std::nullopt);
  // A form that outlives the runner (the window's) hears of its browser
  // again as it did before.
  host_.Browser().OnNavigateComplete2 = std::move(formNavigate_);
  host_.Browser().OnDocumentComplete = std::move(formDocument_);
  host_.Browser().OnBrowserFailed = std::move(formBrowserFailed_);
}

void KeywordRunner::Bind() {
  formBrowserFailed_ = host_.Browser().OnBrowserFailed;
  host_.Browser().OnBrowserFailed = [this](const std::string& message) {
    if (browserFailed_) return;
    browserFailed_ = true;
    browserMessage_ = message;
    err_ << "harvester: " << message << "\n";
    if (formBrowserFailed_) formBrowserFailed_(message);
  };
  host_.OnDocumentFailed = [this](const browser::DocumentFailure& f) { DocumentFailed(f); };
  // The run sees each page first: a failed one is not the form's, a first
  // result page may be passed over, and what came is looked at after the
  // form has handled it.
  formNavigate_ = host_.Browser().OnNavigateComplete2;
  host_.Browser().OnNavigateComplete2 = [this](const browser::BrowserObjectId& id,
                                               const std::string& url) {
    if (failedFrames_.count(id)) return;
    util::Failpoint("page-loading");
    if (formNavigate_) formNavigate_(id, url);
  };
  formDocument_ = host_.Browser().OnDocumentComplete;
  host_.Browser().OnDocumentComplete = [this](const browser::BrowserObjectId& id,
                                              const std::string& url) {
    watch_.DocumentCompleted();
    lastPage_ = url;
    if (failedFrames_.count(id)) return;
    const text::AnsiString address = text::ToAnsi(url);
    const text::AnsiString& root = form_.settings().SiteRoot;
    const bool searchPage = driver::IsSearchPage(address, root);
    const bool harvesting = form_.nStep == STEP_SRH || form_.nStep == STEP_NEXT;
    if (catchUp_ && searchPage && harvesting) {
      page_ = catchUp_->page - 1;
      if (url != catchUp_->url && host_.NavigateFrame(id, catchUp_->url)) {
        // The first page of the new search: the search goes on where it
        // stopped, by that page's address.
        return;
      }
      catchUp_.reset();
    }
    if (searchingAgain_ && driver::IsHomePage(address, root) && form_.nStep == STEP_MAIN) {
      searchingAgain_ = false;
      // Still logged in: the login would find no form to fill, and the
      // search form is what comes after a login.
      if (auto main = MainFrameDocument(host_.Browser()); main && actions::ShowsSearchForm(*main)) {
        form_.nStep = STEP_LOGIN;
      }
    }
    // The form takes the page it waits for, once the whole of it is there.
    const bool awaited = form_.pTopDisp && *form_.pTopDisp == id;
    if (formDocument_) formDocument_(id, url);
    const bool taken = awaited && !form_.pTopDisp && form_.pMainDoc;
    if (searchPage && harvesting && form_.pMainDoc && actions::ShowsLoginForm(*form_.pMainDoc)) {
      SessionEnded(url);
    } else if (taken && harvesting && busy() && !catchUp_) {
      if (auto shown = form_.pMainDoc->get_URL();
          shown && !driver::IsSearchPage(text::ToAnsi(*shown), root)) {
        LeftResultPages(*shown);
      }
    }
  };
  form_.OnPageHarvested = [this](const RunStats& stats) { PageHarvested(stats); };
  form_.OnLastPage = [this] { LastPage(); };
  desk_.OnEventHandled([this] { watch_.EventHandled(); });
  form_.OnRowSaved = [this](const SavedRow& row) { RowSaved(row); };
  form_.OnRowPassed = [this](const SavedRow& row) { RowPassed(row); };
  form_.OnSnapshotSaved = [this](const std::filesystem::path& file, const std::tm& taken) {
    PictureWritten(file, taken);
  };
  form_.OnSnapshotFailed = [this](const std::string& why) { PictureFailed(why); };
  form_.StopRequested = [this] { return stopSignal() != 0; };
  form_.RowWrittenBefore = [this](int ordinal) {
    return task_.progress.RowWritten(page_ + 1, ordinal);
  };
  form_.PictureTakenBefore = [this](std::int32_t table) { return PictureTakenBefore(table); };
  form_.PageHarvestedBefore = [this] { return busy() && page_ + 1 <= reached_; };
  form_.OnSnapshotTaking = [this](std::int32_t table) {
    if (!journal_) return;
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    journal_->PictureTaking(journalIndex_, page_ + 1, table,
                            std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
  };

  watch_.onRest = [this] { Rested(); };
  watch_.onPageTimedOut = [this] { PageTimedOut(); };
}

std::string KeywordRunner::Tag() const {
  return "[" + (name_.empty() ? "" : name_ + " ") + task_.keyword + "] ";
}

OutputLengths KeywordRunner::Lengths(std::int64_t result) const {
  return OutputLengths{result, exports_->csvLength(), exports_->jsonlLength()};
}

void KeywordRunner::DocumentFailed(const browser::DocumentFailure& failure) {
  if (!busy() || form_.nStep == STEP_STOP) return;
  const bool retryable =
      options_.retries > 0 && (RetryableStatus(failure.status) ||
                               (failure.status == 0 && RetryableNetworkError(failure.what)));
  if (!retryable) {
    if (!siteFailure_) {
      siteFailure_ = failure;
      failedPage_ = page_ + 1;
    }
    return;
  }
  if (!failed_) failed_ = Failure{failure, false};
  if (!failure.frameId.empty()) failedFrames_.insert(failure.frameId);
}

void KeywordRunner::PageHarvested(const RunStats& s) {
  // A harvest the operator asked for by hand between two searches is none
  // of a keyword's.
  if (!busy()) return;
  page_++;
  const bool goneOver = page_ <= reached_;
  reached_ = std::max(reached_, page_);
  task_.pagesReached = reached_;
  harvestedUrl_ = lastPage_;
  if (!failed_ && page_ >= retryPage_) tries_ = 0;
  // Each page's rows survive a power cut: the outputs first, then the
  // journal that says they are there.
  util::SyncFile(form_.resultFile());
  exports_->Sync();
  if (journal_) journal_->Durable(Lengths(resultLength_));
  if (archive_) archive_->PageEnded(page_);
  if (options_.keywords.size() > 1 || !name_.empty()) err_ << Tag();
  // The form's figures run on over the keywords (and over the window's
  // searches): a line counts its keyword's.
  RunStats counted = s;
  counted.rowsSaved -= before_.rowsSaved;
  counted.snapshots -= before_.snapshots;
  counted.rowsLost -= before_.rowsLost;
  err_ << "page " << page_ << (goneOver ? " (gone over again)" : "") << ": " << counted.rowsSaved
       << " rows";
  if (archive_) err_ << " (" << archive_->newInKeyword() << " new)";
  err_ << ", " << counted.snapshots << " snapshots so far"
       << (counted.rowsLost ? ", " + std::to_string(counted.rowsLost) + " rows NOT written" : "");
  if (const auto same = repeats_.EndPage(page_)) {
    err_ << "; same rows as page " << *same
         << " \xE2\x80\x94 the site may be looping; --max-pages stops it";
  }
  err_ << "\n";
  if (options_.maxPages > 0 && page_ >= options_.maxPages) {
    // Pressed after the harvest returns, as an operator would: the page it
    // asked for still loads, but nothing more is harvested, nor tried again.
    stopped_ = true;
    QTimer::singleShot(0, [this] { form_.Button8Click(); });
  }
}

void KeywordRunner::LastPage() {
  lastPageHarvested_ = true;
  // Only a search that went cleanly to its last page ends at once; a page to
  // try again, a stop, a catch-up or a new search from the home page still
  // has something to do at its rest, and keeps the quiet wait before it.
  if (!busy() || failed_ || stopped_ || catchUp_ || searchingAgain_ || siteFailure_ ||
      stopSignal() != 0) {
    return;
  }
  watch_.SearchOver();
}

void KeywordRunner::RowSaved(const SavedRow& row) {
  util::Failpoint("row-appended");
  repeats_.Row(row.sCell);
  lastTable_ = row.table;
  task_.progress.Wrote(page_ + 1, row.ordinal);
  task_.progress.lastUrl = lastPage_;
  exports_->Row(task_.keyword, page_ + 1, lastPage_, row);
  if (archive_) archive_->Row(page_ + 1, lastPage_, row, true);
  if (journal_) {
    journal_->Row(journalIndex_, page_ + 1, row.ordinal, lastPage_,
                  text::LfToCrLf(row.sCell + "\n"), Lengths(row.resultLength));
  }
  resultLength_ = row.resultLength;
  util::Failpoint("row-journaled");
}

void KeywordRunner::RowPassed(const SavedRow& row) {
  repeats_.Row(row.sCell);
  lastTable_ = row.table;
  // A run killed before the page's end left it out of the archive.
  if (archive_) archive_->Row(page_ + 1, lastPage_, row, false);
  // Its export lines may not have been written before the run was cut off.
  if (!task_.progress.RowExported(page_ + 1, row.ordinal)) {
    exports_->Row(task_.keyword, page_ + 1, lastPage_, row);
  }
}

bool KeywordRunner::PictureTakenBefore(std::int32_t table) {
  const int page = page_ + 1;
  if (task_.progress.PictureTaken(page, table)) return true;
  const auto found = task_.progress.picturesWritten.find({page, table});
  if (found == task_.progress.picturesWritten.end()) return false;
  // The run before was cut off after it wrote this picture, before the
  // picture was in the exports: the file it named is that picture as long as
  // it holds the bytes it had. Whatever else came into the folder is not.
  const WrittenPicture written = found->second;
  task_.progress.picturesWritten.erase(found);
  const std::filesystem::path root =
      options_.snapshotDir.empty() ? DefaultSnapshotRoot() : options_.snapshotDir;
  const std::filesystem::path file =
      SnapshotFolder(root, text::ToAnsi(task_.keyword)) / written.name;
  const std::time_t at = static_cast<std::time_t>(written.takenUtc);
  std::tm utc{};
  gmtime_r(&at, &utc);
  if (written.sha256.empty() || exports::DescribePicture(file, utc).sha256 != written.sha256) {
    return false;
  }
  lastTable_ = table;
  // Taken before, by the run that was cut off: its figures count it.
  carried_.snapshots++;
  if (task_.before) task_.before->snapshots++;
  PictureTaken(file, utc);
  return true;
}

void KeywordRunner::PictureWritten(const std::filesystem::path& file, const std::tm& takenUtc) {
  // Recorded before anything else is done with it: a run cut off from here
  // on takes this very file up again instead of taking a second picture.
  if (journal_) {
    std::tm utc = takenUtc;
    journal_->PictureWritten(journalIndex_, page_ + 1, lastTable_, file.filename().string(),
                             exports::DescribePicture(file, takenUtc).sha256, timegm(&utc));
  }
  PictureTaken(file, takenUtc);
}

void KeywordRunner::PictureTaken(const std::filesystem::path& file, const std::tm& takenUtc) {
  util::Failpoint("picture-taken");
  exports_->Snapshot(file, takenUtc);
  if (archive_) archive_->Picture(page_ + 1, lastTable_, file, takenUtc);
  task_.progress.pictures.insert({page_ + 1, lastTable_});
  task_.progress.exported = task_.progress.rows;
  if (journal_) {
    journal_->Picture(journalIndex_, page_ + 1, lastTable_, file, Lengths(resultLength_));
  }
}

void KeywordRunner::PictureFailed(const std::string& why) {
  // Its rows go out without a picture, and the journal says why before the
  // blank file written in its place exists: a run that takes the page up
  // again takes the picture again.
  exports_->SnapshotFailed(why);
  task_.progress.exported = task_.progress.rows;
  task_.progress.picturesWritten.erase({page_ + 1, lastTable_});
  if (journal_) {
    journal_->PictureFailed(journalIndex_, page_ + 1, lastTable_, why, Lengths(resultLength_));
  }
  err_ << Tag() << "page " << page_ + 1 << ": the picture of table " << lastTable_
       << " could not be taken (" << why << "); its rows have none\n";
}

void KeywordRunner::Rested() {
  if (!failed_ || stopped_) {
    Finish();
    return;
  }
  const Failure failure = *failed_;
  const bool home = form_.nStep <= STEP_LOGIN;
  // A page read before it broke off was counted when it was harvested; one
  // that never finished was not.
  const int page = home                                                         ? 0
                   : !failure.timedOut && failure.document.url == harvestedUrl_ ? page_
                                                                                : page_ + 1;
  tries_++;
  if (tries_ > options_.retries) {
    // Tried as often as allowed: the keyword fails as it would have at once.
    failed_.reset();
    failedFrames_.clear();
    failedPage_ = page;
    if (failure.timedOut) {
      gaveUp_ = "the site " + options_.site + " did not finish loading a page within " +
                std::to_string(options_.pageTimeoutMs) + " ms (--page-timeout-ms); the keyword " +
                "stopped while " + (home ? "the home page" : "page " + std::to_string(page)) +
                " loaded (step " + std::to_string(form_.nStep) + "); the rows harvested before " +
                RowsStay(form_.resultFile()) + ", 0 rows lost";
      // Left loading, it would hold the browser for ever: stopped, and the
      // next keyword starts from the home page.
      timedOut_ = true;
      searchFromHome_ = true;
      renewPage_ = true;
      host_.StopLoading();
    } else if (!siteFailure_) {
      siteFailure_ = failure.document;
    }
    Finish();
    return;
  }
  report_.retries++;
  const auto wait =
      RetryWait(tries_, ParseRetryAfter(failure.document.retryAfter, std::time(nullptr)));
  // The pages before it, gone over again to reach it, do not count as its
  // coming: only its own harvest (or a later page's) starts the count anew.
  retryPage_ = page;
  err_ << Tag() << (home ? "the home page" : "page " + std::to_string(page)) << ": "
       << failure.document.what << ", trying again in " << wait.count() << " s (" << tries_
       << " of " << options_.retries << ")\n";
  retryTimer_.start(std::chrono::duration_cast<std::chrono::milliseconds>(wait));
}

void KeywordRunner::PageTimedOut() {
  if (stopped_) {
    // A page asked for before the stop may load or not: it is not the
    // site's fault, and nothing more is harvested anyway.
    Finish();
    return;
  }
  browser::DocumentFailure document;
  document.url = lastPage_;
  document.what = "not loaded within " + std::to_string(options_.pageTimeoutMs) + " ms";
  failed_ = Failure{document, true};
  Rested();
}

void KeywordRunner::TryAgain() {
  if (!failed_ || !busy()) return;
  const Failure failure = *failed_;
  failed_.reset();
  const browser::DocumentFailure& f = failure.document;
  if (failure.timedOut) {
    // A page that stays loading may be held by a renderer that hangs for
    // good (a script that never returns, a pop-up that holds it): asked
    // again in that page it would never come either. The search goes on in
    // a fresh page, logged in again where the page's cookies went with it.
    if (!host_.RenewPage(true)) host_.StopLoading();
    if (browserFailed_) {
      // Told by the browser; the watch ends the keyword at its rest.
      watch_.Start();
      return;
    }
  }
  const bool resultPage =
      form_.nStep == STEP_SRH || form_.nStep == STEP_SAVE || form_.nStep == STEP_NEXT;
  const bool sameAddress =
      !failure.timedOut && f.method == "GET" && !f.frameId.empty() && !f.url.empty() && resultPage;
  if (sameAddress) {
    // The page is asked for again where it failed; one read before it broke
    // off is harvested again, its rows written then passed.
    if (f.url == harvestedUrl_ && page_ > 0) page_--;
    // Gone over again, it brings the rows it brought before: no sign of a
    // site that loops.
    repeats_.Reset();
    failedFrames_.erase(f.frameId);
    if (form_.nStep == STEP_SAVE) form_.nStep = STEP_NEXT;
    if (host_.NavigateFrame(f.frameId, f.url)) {
      watch_.Start();
      return;
    }
  }
  // The home page, the login, a page asked for by a form, a page that did not
  // come: the keyword is searched again, going on where it stopped.
  std::optional<CatchUp> at;
  if (driver::IsSearchPage(text::ToAnsi(f.url), form_.settings().SiteRoot)) {
    at = CatchUp{f.url == harvestedUrl_ ? page_ : page_ + 1, f.url};
  } else if (page_ > 0 && !harvestedUrl_.empty()) {
    at = CatchUp{page_, harvestedUrl_};
  }
  SearchAgain(at);
}

void KeywordRunner::SessionEnded(const std::string& url) {
  if (report_.newLogins >= kNewLogins) {
    gaveUp_ = "the site " + options_.site + " kept ending the session: after " +
              std::to_string(kNewLogins) + " new logins the search for \"" + task_.keyword +
              "\" still stopped at page " + std::to_string(page_ + 1) + "; the rows before it " +
              RowsStay(form_.resultFile()) + ", 0 rows lost";
    failedPage_ = page_ + 1;
    // The pending harvest of the login page does nothing at this step.
    form_.nStep = STEP_STOP;
    return;
  }
  report_.newLogins++;
  err_ << Tag() << "page " << page_ + 1 << ": the site ended the session; logging in again ("
       << report_.newLogins << " of " << kNewLogins << ")\n";
  form_.nStep = STEP_STOP;
  const CatchUp at{page_ + 1, url};
  // After the harvest the completion asked for has been handed its message.
  QTimer::singleShot(0, [this, at] {
    if (busy()) SearchAgain(at);
  });
}

void KeywordRunner::SearchAgain(std::optional<CatchUp> catchUp) {
  form_.Timer1.SetEnabled(false);
  catchUp_ = std::move(catchUp);
  searchingAgain_ = true;
  lastPageHarvested_ = false;
  failedFrames_.clear();
  page_ = 0;
  // The pages passed on the way bring the rows they brought before: no sign
  // of a site that loops.
  repeats_.Reset();
  form_.nStep = STEP_MAIN;
  // A new page: whichever object completes first is the one waited for.
  form_.pTopDisp.reset();
  form_.GoToUrl(form_.settings().SiteRoot);
  util::Failpoint("new-login");
  watch_.Start();
}

void KeywordRunner::LeftResultPages(const std::string& shown) {
  const RunStats& now = form_.stats();
  gaveUp_ = "the search for \"" + task_.keyword + "\" left its result pages after " +
            std::to_string(page_) + " pages: frame \"main\" shows " + shown +
            ", which is not a result page, before a page without \"\xEB\x8B\xA4\xEC\x9D\x8C\" "
            "came; the " +
            std::to_string(now.rowsSaved - before_.rowsSaved) +
            " rows harvested before stay in Result.txt, 0 rows lost";
  // A tick on its way would harvest that page as a result page.
  form_.Timer1.SetEnabled(false);
}

bool KeywordRunner::SearchFormShown() {
  auto main = MainFrameDocument(host_.Browser());
  return main && actions::ShowsSearchForm(*main);
}

void KeywordRunner::Press() {
  form_.Guarded([this] {
    const bool fromHome = std::exchange(searchFromHome_, false);
    if (!fromHome_ && !fromHome && (form_.nStep < STEP_LOGIN || SearchFormShown())) {
      // The first search goes by the home page and the login. After it the
      // step is past the login, and "검색" searches from the form the page in
      // frame "main" carries (the keyword box "qry" and the link
      // "javascript:qrychk();"): no new login, no home page.
      form_.btnAutoClick();
      return;
    }
    // "메인호출"; or a site whose result pages carry no search form, an error
    // page, a page that could not be read: the home page shows the search
    // form again to a session that is logged in (and the login form to one
    // that is not).
    SearchAgain(catchUp_);
  });
}

void KeywordRunner::Start(KeywordTask task, Done done, Begin begin) {
  KeywordReport k;
  k.keyword = task.keyword;
  if (runEnded() || stopSignal()) {
    k.exitCode = stopSignal() ? SignalExitCode(stopSignal()) : kExitFailed;
    QTimer::singleShot(0, [done = std::move(done), k] { done(k); });
    return;
  }
  k.started = std::time(nullptr);
  report_ = std::move(k);
  done_ = std::move(done);
  task_ = std::move(task);
  carried_ = task_.progress.Done(false);
  if (!task_.before) task_.before = carried_;
  // A worker whose browser was lost may have harvested its last page whole:
  // its journal cannot tell, but the task it left can.
  carried_.pages = std::max(carried_.pages, task_.pagesReached);
  reached_ = carried_.pages;
  if (KeywordOutputs* out = task_.outputs) {
    exports_ = out->exports;
    journal_ = out->journal;
    journalIndex_ = out->journalIndex;
    form_.SetResultFile(out->resultFile);
  } else {
    exports_ = &runExports_;
    journal_ = runJournal_;
    journalIndex_ = task_.index;
    form_.SetResultFile("Result.txt");
  }
  before_ = form_.stats();
  errorsBefore_ = desk_.errors();
  siteFailure_.reset();
  failedPage_ = 0;
  timedOut_ = false;
  lastPageHarvested_ = false;
  failed_.reset();
  failedFrames_.clear();
  tries_ = 0;
  retryPage_ = 0;
  page_ = 0;
  stopped_ = false;
  fromHome_ = begin == Begin::kFromHome;
  harvestedUrl_.clear();
  gaveUp_.clear();
  searchingAgain_ = false;
  catchUp_.reset();
  if (!task_.resumeAt.empty() && task_.progress.lastPage() > 0) {
    catchUp_ = CatchUp{task_.progress.lastPage(), task_.resumeAt};
  }
  resultLength_ = FileLength(form_.resultFile().c_str());
  if (archive_) archive_->Start(task_.keyword, task_.index);
  (void)host_.TakeAnswerTooLarge();  // another keyword's
  repeats_.Reset();
  if (begin != Begin::kAsItIs && std::exchange(renewPage_, false)) {
    // Asked anything, a renderer that hangs would hold the search for a
    // call time-out per question, and a page asked for in it would not come
    // either. The page's context (and its login) stays: closing the page
    // ends its renderer, and a worker that gave a keyword up logs in no more
    // often than one that did not. Where no fresh page can be had the home
    // page is all there is.
    if (!host_.RenewPage(false)) host_.StopLoading();
    searchFromHome_ = true;
  }
  desk_.TypeKeyword(task_.keyword);
  watch_.Start();
  if (begin != Begin::kAsItIs) QTimer::singleShot(0, [this] { Press(); });
}

void KeywordRunner::Stop() {
  if (!busy()) return;
  // From the loop: a handler that is running when the signal comes (a
  // harvest between two rows) returns first.
  QTimer::singleShot(0, [this] { Finish(); });
}

void KeywordRunner::StopSearch() {
  if (!busy()) return;
  // The operator's click comes from the loop, between two handlers: there is
  // nothing half done to wait for.
  form_.Guarded([this] { form_.Button8Click(); });
  stopped_ = true;
  // The page it leaves loading may never come: left to the operator to see,
  // it is not searched in again.
  if (host_.IsLoading()) renewPage_ = true;
  Finish();
}

void KeywordRunner::Finish() {
  if (!busy()) return;
  watch_.Stop();
  retryTimer_.stop();
  // A table whose picture never came is written without one.
  exports_->Flush();
  if (journal_ && !exports_->empty()) {
    journal_->ExportsFlushed(journalIndex_, Lengths(resultLength_));
  }
  task_.progress.exported = task_.progress.rows;
  // Before the journal says the keyword ended: a resumed run would not come
  // back for the rows of a page cut short.
  if (archive_) archive_->Flush();
  Done done = std::move(done_);
  done_ = nullptr;
  KeywordReport k = Tell(std::move(report_));
  if (archive_) archive_->Ended(k);
  done(std::move(k));
}

KeywordReport KeywordRunner::Tell(KeywordReport k) {
  const RunStats& now = form_.stats();
  k.ran = true;
  k.ended = std::time(nullptr);
  k.pages = now.pagesHarvested - before_.pagesHarvested;
  k.rows = now.rowsSaved - before_.rowsSaved;
  k.rowsLost = now.rowsLost - before_.rowsLost;
  k.snapshots = now.snapshots - before_.snapshots;
  k.capturesFailed = now.capturesFailed - before_.capturesFailed;
  k.before = task_.before.value_or(KeywordFigures{});
  k.rowsIn = form_.resultFile().string();
  k.restedAtStep = form_.nStep;
  // Past the search, the page it was on: where a failure or a stop left it.
  // A stop after its last page leaves none.
  const int stoppedAt = form_.nStep < STEP_SRH ? 0
                        : failedPage_          ? failedPage_
                        : lastPageHarvested_   ? 0
                                               : page_ + 1;
  // The verdict reads what this runner did; the figures told are the
  // keyword's, with what was done of it before.
  const auto whole = [this](KeywordReport& done) {
    done.pages += carried_.pages;
    done.rows += carried_.rows;
    done.snapshots += carried_.snapshots;
  };
  if (stopSignal()) {
    // As the operator's "조회중지": whatever the browser still does for this
    // run goes unanswered.
    form_.Button8Click();
    k.restedAtStep = form_.nStep;
    k.exitCode = SignalExitCode(stopSignal());
    k.stoppedAtPage = stoppedAt;
    k.resumable = true;
    k.message = "stopped by " + StopSignals::Name(stopSignal());
    whole(k);
    return k;
  }
  if (!gaveUp_.empty()) {
    k.message = gaveUp_;
    k.exitCode = kExitFailed;
  } else {
    std::optional<PageTooLarge> tooLarge;
    if (auto why = host_.TakeAnswerTooLarge(); why && form_.nStep == STEP_SAVE) {
      tooLarge = PageTooLarge{lastPage_, std::move(*why), options_.maxMessageMb};
      searchFromHome_ = true;
    }
    const Verdict verdict = Classify(k, runEnded(), desk_.errors() - errorsBefore_, siteFailure_,
                                     tooLarge, options_.site, options_.user, form_.resultFile());
    k.message = verdict.message;
    k.exitCode = verdict.exitCode;
  }
  if (!k.message.empty()) {
    err_ << "harvester: " << k.message << "\n";
  } else if (k.exitCode != kExitOk) {
    // Told as it happened.
    k.message = browserFailed_ ? browserMessage_ : desk_.lastError();
  }
  if (k.exitCode != kExitOk) k.stoppedAtPage = stoppedAt;
  k.resumable = runEnded();
  // Whatever the stopped page still does goes unanswered.
  if (timedOut_) form_.Button8Click();
  // A keyword whose browser is gone is not over: a resumed run, or another
  // worker, takes it up again.
  // Only a search that went to its last page shows which rows are gone.
  k.complete = k.exitCode == kExitOk && lastPageHarvested_;
  if (journal_ && !runEnded()) journal_->KeywordEnded(journalIndex_, k.exitCode);
  util::Failpoint("keyword-ended");
  whole(k);
  return k;
}

}  // namespace run
