// The step machine: moves one run from the home page through the login and
// the search to result page after result page, on posted messages, the
// one-shot timer and the operator's buttons.
#include "form/Tmain.h"
#include "util/Tutil.h"

namespace {

const char kSearchButtonImage[] = "img/search_bt_03.gif";

}  // namespace

bool TForm1::WndProc(unsigned message) {
  if (message < WM_STEP_FIRST || message > WM_STEP_LAST) return false;
  OnStepMessage(message);
  return true;
}

void TForm1::OnStepMessage(unsigned message) {
  switch (message) {
    case WM_STEP_LOGIN:
      WriteLog("[Login Click !!!");
      btnLoginClick();
      break;
    case WM_STEP_KEYWORD: {
      if (!pMainDoc) return;
      browser::Ref<browser::ElementCollection> all = pMainDoc->get_all();
      if (!all) return;
      btnKeywordInputClick();
      pTarget.reset();
      pTarget = FindElementByHref(*all, settings_.SiteRoot + kSearchButtonImage);
      all.reset();
      Timer1.SetInterval(settings_.StepDelayMs);
      Timer1.SetEnabled(true);
      break;
    }
    case WM_STEP_DELAY:
    case WM_STEP_RESULT:
      Timer1.SetInterval(settings_.StepDelayMs);
      Timer1.SetEnabled(true);
      break;
    default:
      break;
  }
}

void TForm1::Timer1Timer() {
  // The tick is one-shot: it ends with the timer off, also when its action
  // raises an error.
  struct SwitchOff {
    ui::Timer& timer;
    ~SwitchOff() { timer.SetEnabled(false); }
  } switchOff{Timer1};

  switch (nStep) {
    case STEP_LOGIN:
      btnSrhSubmitClick();
      mmURL.Add("Timer1Timer:[LOGIN] [btnSrhSubmitClick]");
      break;
    case STEP_SRH:
    case STEP_NEXT:
      btnResultSaveClick();
      mmURL.Add("Timer1Timer:[SRH_RESULT] [btnResultSaveClick]");
      break;
    default:
      break;
  }
}

void TForm1::btnAutoClick() {
  if (nStep >= STEP_LOGIN) {
    btnSrhSubmitClick();
    return;
  }
  nStep = STEP_MAIN;
  GoToUrl(settings_.SiteRoot);
}

void TForm1::btnMainClick() {
  nStep = STEP_MAIN;
  GoToUrl(settings_.SiteRoot);
}

void TForm1::Button8Click() {
  nStep = STEP_STOP;
}
