// Form filling and script calls on the document of the frame "main".
// The account goes nowhere but the page's "userid" and "passwd" fields, and
// only in a document of the site's own origin.
#include "actions/ElementWalk.h"
#include "form/Tmain.h"

namespace {

const char kLoginScript[] = "chkLoginSubmit";

// Writes `value` (UTF-8) into every input whose name is exactly `name`.
actions::WantedTag FillInputs(
    std::function<void(browser::InputElement&, const AnsiString& name)> fill) {
  return actions::Want<browser::InputElement>(
      "input", &browser::Queryable::QueryInput, [fill](browser::Ref<browser::InputElement>& input) {
        fill(*input, text::ToAnsi(input->get_name().value_or("")));
        return actions::WalkControl::Continue;
      });
}

}  // namespace

void TForm1::btnLoginClick() {
  if (!pMainDoc) return;
  nStep = STEP_LOGIN;
  // The browser keeps a frame of another origin closed to us, but the
  // document held may still be anyone's: the site's home page may have sent
  // the whole browser elsewhere, to a form just like the site's.
  if (const std::optional<std::string> url = pMainDoc->get_URL(); !url || !IsSiteOrigin(*url)) {
    RefuseOtherOrigin(url, "login page");
  }
  {
    browser::Ref<browser::ElementCollection> all = pMainDoc->get_all();
    if (!all) return;
    actions::WalkElements(*all,
                          {FillInputs([this](browser::InputElement& input, const AnsiString& name) {
                            if (name == "userid") input.put_value(settings_.sUserId);
                            if (name == "passwd") input.put_value(settings_.sPasswd);
                          })});
  }
  btnCallScriptClick();
}

void TForm1::btnKeywordInputClick() {
  if (!pMainDoc) return;
  browser::Ref<browser::ElementCollection> all = pMainDoc->get_all();
  if (!all) return;
  actions::WalkElements(*all,
                        {FillInputs([this](browser::InputElement& input, const AnsiString& name) {
                          // The keyword is read at the moment each field is written.
                          if (name == "qry") input.put_value(text::FromAnsi(Edit3.Text()));
                        })});
}

void TForm1::btnCallScriptClick() {
  if (pMainDoc) CallScript(kLoginScript);
}

void TForm1::CallScript(const AnsiString& name) {
  if (!pMainDoc) return;
  InvokeScriptFunction(pMainDoc.get(), name);
}

void TForm1::InvokeScriptFunction(const browser::Document* document, const AnsiString& name) {
  if (!document) return;
  browser::Ref<browser::ScriptObject> script = document->get_Script();
  if (!script) return;
  std::optional<browser::ScriptObject::DispId> id = script->GetIDsOfNames(text::FromAnsi(name));
  if (id) script->Invoke(*id);
}
