// One browser page on the demo site, driven by small scripts in its frames
// and pumped through its host's own loop: for tests and measurements that
// need several pages logged in side by side, not the run's step machine.
#pragma once

#include <chrono>
#include <string>

#include "browser/BrowserHost.h"
#include "browser/cdp/CdpBrowser.h"
#include "browser/cdp/RunLoop.h"

namespace browser::cdp::testing {

class DemoSitePage {
 public:
  explicit DemoSitePage(BrowserHost& host)
      : host_(host), browser_(dynamic_cast<CdpBrowser&>(host.Browser())) {}

  [[nodiscard]] CdpBrowser& browser() { return browser_; }

  // A value of the top document's main world; null when the call failed.
  Json Evaluate(const std::string& expression) {
    const auto r = browser_.page().Evaluate(
        "(() => { try { return " + expression + "; } catch (e) { return null; } })()", true);
    return r ? r->value("value", Json()) : Json();
  }

  // Pumps this page's events until `expression` holds in the top document.
  bool Eventually(const std::string& expression,
                  std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if (Evaluate(expression) == true) return true;
      RunUntil(
          host_, [] { return false; }, std::chrono::milliseconds(50));
    }
    return false;
  }

  bool Load(const std::string& url) {
    return browser_.Navigate(url) &&
           Eventually("location.href === " + Quote(url) + " && document.readyState === 'complete'" +
                      " && " + MainComplete());
  }

  // Frame "main" holds the login form (logged out) or the search form.
  bool ShowsLoginForm() { return Evaluate(MainHas("userid")) == true; }
  bool ShowsSearchForm() { return Evaluate(MainHas("qry")) == true; }

  bool LogIn(const std::string& user, const std::string& password) {
    const std::string fill =
        "(() => { const m = frames.main; const f = m.document.loginForm;"
        " f.userid.value = " +
        Quote(user) + "; f.passwd.value = " + Quote(password) +
        "; m.chkLoginSubmit(); return true; })()";
    return Evaluate(fill) == true && Eventually(MainComplete() + " && " + MainHas("qry"));
  }

  // Searches from the search form; true once frame "main" shows the results.
  bool Search(const std::string& keyword) {
    const std::string submit =
        "(() => { const m = frames.main; m.document.srchForm.qry.value = " + Quote(keyword) +
        "; m.qrychk(); return true; })()";
    return Evaluate(submit) == true &&
           Eventually(MainComplete() +
                      " && frames.main.location.pathname === '/zorvik/search.jsp'");
  }

 private:
  static std::string Quote(const std::string& text) { return Json(text).dump(); }
  static std::string MainComplete() {
    return "!!frames.main && frames.main.document.readyState === 'complete'";
  }
  static std::string MainHas(const std::string& input) {
    return "!!frames.main.document.querySelector('input[name=" + input + "]')";
  }

  BrowserHost& host_;
  CdpBrowser& browser_;
};

}  // namespace browser::cdp::testing
