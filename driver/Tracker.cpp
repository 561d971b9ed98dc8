// Page-load tracking: picks the completed loads that matter out of the
// browser's events, keeps pTopDoc and pMainDoc current, and hands the run on
// to the step machine through a posted message, never by calling it.
#include "driver/SiteAddresses.h"
#include "form/Tmain.h"
#include "util/Origin.h"
#include "util/Tutil.h"

namespace {

const char kMainFrame[] = "main";
// The home page exactly, or the search page.
bool IsSitePage(const AnsiString& url, const AnsiString& root) {
  return driver::IsHomePage(url, root) || driver::IsSearchPage(url, root);
}

// The steps at which the account is about to be written or has just been
// submitted: a page of another origin then is one the account must not reach.
bool AtTheLogin(std::int32_t step) {
  return step == STEP_MAIN || step == STEP_LOGIN;
}

}  // namespace

bool TForm1::IsSiteOrigin(const std::string& url) const {
  return web::SameOrigin(url, text::FromAnsi(settings_.SiteRoot));
}

void TForm1::RefuseOtherOrigin(const std::optional<std::string>& url, const AnsiString& what) {
  const AnsiString site = text::ToAnsi(web::DescribeOrigin(text::FromAnsi(settings_.SiteRoot)));
  AnsiString message;
  if (!url) {
    message = "refused the " + what +
              ": its address could not be read, so it cannot be told to be of the site's "
              "origin (" +
              site + ")";
  } else if (web::OriginOf(*url)) {
    message = "refused " + text::ToAnsi(web::DescribeOrigin(*url)) + ": the " + what +
              " is of that origin, not of the site's (" + site + ")";
  } else {
    message = "refused the " + what + ": it is at " + text::ToAnsi(web::DescribeOrigin(*url)) +
              ", not at the site's origin (" + site + ")";
  }
  message +=
      "; the account goes to the site's own origin only. Check that --site names the site's own "
      "address and that the site does not send the browser elsewhere.";
  mmURL.Add(message);
  throw HarvesterError(message);
}

void TForm1::GoToUrl(const AnsiString& url) {
  WebBrowser.Navigate(text::FromAnsi(url));
}

void TForm1::WebBrowserNavigateComplete2(const browser::BrowserObjectId& pDisp,
                                         const std::string& /*URL*/) {
  if (!pTopDisp) pTopDisp = pDisp;
}

void TForm1::WebBrowserNewWindow2(bool& Cancel) {
  Cancel = true;
}

void TForm1::WebBrowserProgressChange(std::int32_t Progress, std::int32_t ProgressMax) {
  ProgressBar1.SetMax(ProgressMax);
  ProgressBar1.SetPosition(Progress);
}

void TForm1::WebBrowserDocumentComplete(const browser::BrowserObjectId& pDisp,
                                        const std::string& URL) {
  // Each frame of a frameset completes before the top document does; only
  // the completion that finds the whole page "complete" has documents worth
  // reading.
  std::optional<int> readyState = WebBrowser.ReadyState();
  if (!readyState || *readyState != browser::kReadyStateComplete) return;

  // A browser that failed, or is between pages, has no document to read.
  browser::Ref<browser::Node> document = WebBrowser.Document();
  if (!document) return;

  // The page is the object that navigated first (the top frame, which
  // WebBrowserNavigateComplete2 keeps): the completion of a child frame is a
  // part of the page, not the page.
  if (!pTopDisp || *pTopDisp != pDisp) return;

  // The documents are resolved afresh for every page, so that none of an
  // earlier page is ever used; a failure stops early and leaves pTopDisp as it
  // is, so that the next completion of the same object is handled.
  pTopDoc.reset();
  pMainDoc.reset();
  pTopDoc = document->QueryDocument();
  if (!pTopDoc) return;
  browser::Ref<browser::FramesCollection> frames = pTopDoc->get_frames();
  if (!frames) return;
  const std::int32_t frameCount = frames->get_length().value_or(0);
  WriteLog("Frame Count:[" + text::ToDecimal(frameCount) + "]");
  browser::Ref<browser::Node> item = frames->item(kMainFrame);
  if (!item) return;
  browser::Ref<browser::Window> window = item->QueryWindow();
  if (!window) return;
  pMainDoc = window->get_document();
  if (!pMainDoc) {
    // The browser keeps a frame of another origin closed to us, which is
    // the refusal; the operator hears of it while the login is at stake.
    if (AtTheLogin(nStep)) {
      const std::optional<std::string> frameUrl = window->get_URL();
      if (frameUrl && !IsSiteOrigin(*frameUrl)) RefuseOtherOrigin(frameUrl, "frame \"main\"");
    }
    return;
  }

  // This page is taken: the first object of the next navigation is the one
  // to wait for. The other handles of this run are released on return.
  pTopDisp.reset();

  // Only the top-level document says whose page this is: a frame of someone
  // else inside the site's own frameset is the site's business.
  if (AtTheLogin(nStep)) {
    const std::optional<std::string> topUrl = pTopDoc->get_URL();
    if (topUrl && !IsSiteOrigin(*topUrl)) RefuseOtherOrigin(topUrl, "page shown");
  }

  // Only the home page and the search page are steps of the run; a page
  // completed at any other address moves nothing.
  if (!IsSitePage(text::ToAnsi(URL), settings_.SiteRoot)) return;

  // The step runs from a posted message, as an event of its own once this
  // handler has returned: a step's work (filling a form, a click that loads
  // the next page) never runs inside the handler of a browser event.
  mmURL.Add("\n\r==============>[Page Loading Completed!!!] nStep:[" + text::ToDecimal(nStep) +
            "]");
  switch (nStep) {
    case STEP_MAIN:
      messages_.PostMessage(WM_STEP_LOGIN);
      break;
    case STEP_LOGIN:
      messages_.PostMessage(WM_STEP_KEYWORD);
      break;
    case STEP_SRH:
    case STEP_NEXT:
      messages_.PostMessage(WM_STEP_RESULT);
      break;
    default:
      break;
  }
}
