// Page-load tracking: picks the completed loads that matter out of the
// browser's events, keeps pTopDoc and pMainDoc current, and hands the run on
// to the step machine through a posted message, never by calling it.
#include "ui/Tmain.h"
#include "util/Tutil.h"

namespace {

const char kMainFrame[] = "main";
const char kSearchPage[] = "zorvik/search.jsp";

}  // namespace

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
  // 1. Only a completed top-level page counts.
  std::optional<int> readyState = WebBrowser.ReadyState();
  if (!readyState || *readyState != browser::kReadyStateComplete) return;

  // 2. The top-level document, held until the handler ends.
  browser::Ref<browser::Node> document = WebBrowser.Document();
  if (!document) return;

  // 3. Only the completion of the browser object we are waiting for.
  if (!pTopDisp || *pTopDisp != pDisp) return;

  // 4.-10. Resolve the documents afresh; any failure stops early and leaves
  // pTopDisp as it is, so the next completion of the same object is handled.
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
  if (!pMainDoc) return;

  // 11.-12. The references of this run are released on return.
  pTopDisp.reset();

  // 13. The home page exactly, or the search page anywhere in the address.
  const AnsiString url = text::ToAnsi(URL);
  const AnsiString& root = settings_.SiteRoot;
  const bool matches = url == root || url.find(root + kSearchPage) != AnsiString::npos;
  if (!matches) return;

  // 14.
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
