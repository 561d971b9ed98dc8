/*
 * Ties the form to its browser control and timer: the constructor hooks their events to the form's
 * handlers and the destructor unhooks them. Events and delivered messages pass through one guard,
 * which turns an exception into a shown error. The step and the awaited browser object come from
 * the caller's FormSteps or, without one, from two globals.
 */
#include <exception>

#include "form/Tmain.h"

std::int32_t nStep = 0;
std::optional<browser::BrowserObjectId> pTopDisp;

TForm1::TForm1(Components c, Settings settings, SnapshotOptions snapshots, FormSteps* steps)
    : nStep(steps ? steps->nStep : ::nStep),
      pTopDisp(steps ? steps->pTopDisp : ::pTopDisp),
      WebBrowser(c.WebBrowser),
      mmURL(c.mmURL),
      ProgressBar1(c.ProgressBar1),
      Timer1(c.Timer1),
      Edit3(c.Edit3),
      messages_(c.messages),
      errors_(c.errors),
      settings_(std::move(settings)),
      snapshots_(std::move(snapshots)) {
  // No error may leave a handler into the browser control: each event runs
  // guarded, and what it raises goes to the error display.
  WebBrowser.OnNavigateComplete2 = [this](const browser::BrowserObjectId& id,
                                          const std::string& url) {
    Guarded([&] { WebBrowserNavigateComplete2(id, url); });
  };
  WebBrowser.OnDocumentComplete = [this](const browser::BrowserObjectId& id,
                                         const std::string& url) {
    Guarded([&] { WebBrowserDocumentComplete(id, url); });
  };
  WebBrowser.OnNewWindow2 = [this](bool& cancel) {
    Guarded([&] { WebBrowserNewWindow2(cancel); });
  };
  WebBrowser.OnProgressChange = [this](std::int32_t progress, std::int32_t max) {
    Guarded([&] { WebBrowserProgressChange(progress, max); });
  };
  Timer1.OnTimer = [this] { Guarded([this] { Timer1Timer(); }); };
  // The timer stays off until a step message sets its interval and switches it on.
  Timer1.SetEnabled(false);
}

TForm1::~TForm1() {
  // The handlers capture `this`, so they are cleared here; an event after destruction would
  // otherwise call into a dead form.
  WebBrowser.OnNavigateComplete2 = nullptr;
  WebBrowser.OnDocumentComplete = nullptr;
  WebBrowser.OnNewWindow2 = nullptr;
  WebBrowser.OnProgressChange = nullptr;
  Timer1.OnTimer = nullptr;
  pTopDoc.reset();
  pMainDoc.reset();
  pTarget.reset();
}

void TForm1::Guarded(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const std::exception& e) {
    errors_.ShowError(text::FromAnsi(e.what()));
  } catch (...) {
    errors_.ShowError("");
  }
}

void TForm1::DeliverMessage(unsigned message) {
  // A message outside the step range does nothing in WndProc, whose result is dropped.
  Guarded([&] { WndProc(message); });
}
