// Small pages on loopback for the browser binding's end-to-end tests: a
// frameset with a frame "main", a form inside it, a table page of any size
// and pages that open pop-ups in every way. Every request is logged, so a test can
// prove that an address was never asked for.
#pragma once

#include <httplib.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace browser::cdp::testing {

class TestSite {
 public:
  TestSite() {
    server_.set_logger([this](const httplib::Request& req, const httplib::Response&) {
      std::lock_guard lock(mutex_);
      log_.push_back(req.path + (req.params.empty() ? "" : "?" + Query(req)));
    });
    Page("/", R"(<html><frameset rows="40,*">
<frame name="head" src="/head.html"><frame name="main" src="/form.html">
</frameset></html>)");
    Page("/head.html", "<html><body>head</body></html>");
    Page("/form.html", R"HTML(<html><head><script>
var marks = [];
var notAFunction = 5;
function mark(what) { marks.push(what); }
function submitIt() { document.forms[0].submit(); }
function thrower() { throw new Error('page script failed'); }
function alerter() { alert('hello'); mark('after-alert'); }
function openIt() { window.open('/popup-target.html', 'other'); }
</script></head><body>
<form action="/result.html" method="get">
<input type="text" name="qry" value="start"><input type="hidden" name="passwd">
<select name="rc"><option value="10">10</option><option value="20">20</option></select>
</form>
<a id="js" href="javascript:mark('link');">run</a>
<a id="plain" href="/result.html">plain</a>
<a id="blank" href="/popup-target.html?from=link" target="_blank" rel="noopener">new window</a>
<img src="img/search_bt_03.gif">
<table><tr><td id="cell" onclick="mark('cell')">&#45796;&#51020;</td></tr></table>
</body></html>)HTML");
    // Table shapes a reading must get right: sections out of order, a row
    // with a cell that is not its child, and, with ?deep, tables nested past
    // any small depth and more kinds of element than a short code can name.
    Page("/odd-tables", R"HTML(<html><body>
<table id="t1"><tfoot><tr><td>foot</td></tr></tfoot>
<tbody><tr><td>body1</td><th>head cell</th></tr></tbody>
<thead><tr><td>head</td></tr></thead><tr><td>direct</td></tr><tr></tr></table>
<script>
const row = document.querySelector('#t1 tbody tr');
const wrapper = row.appendChild(document.createElement('span'));
wrapper.appendChild(document.createElement('td')).textContent = 'not a cell of the row';
if (location.search.includes('deep')) {
  let at = document.body;
  for (let i = 0; i < 90; ++i) {
    const cell = at.appendChild(document.createElement('table')).insertRow().insertCell();
    cell.appendChild(document.createTextNode('level ' + i));
    at = cell;
  }
  for (let i = 0; i < 80; ++i) document.body.appendChild(document.createElement('x-kind' + i));
}
</script></body></html>)HTML");
    // Every way a page asks for a new window, as it loads; each pop-up's
    // address says which way it came.
    Page("/pop/open.html",
         "<html><body onload=\"window.open('/popup-target.html?from=open','notice',"
         "'width=300,height=200')\">open</body></html>");
    Page("/pop/frame.html", R"(<html><frameset rows="40,*">
<frame name="head" src="/head.html"><frame name="main" src="/pop/open-in-frame.html">
</frameset></html>)");
    Page("/pop/open-in-frame.html",
         "<html><body onload=\"window.open('/popup-target.html?from=frame','notice')\">"
         "frame</body></html>");
    Page("/pop/link.html",
         "<html><body onload=\"document.getElementById('l').click()\">"
         "<a id=\"l\" href=\"/popup-target.html?from=link\" target=\"_blank\">x</a></body></html>");
    Page(
        "/pop/form.html",
        "<html><body onload=\"document.f.submit()\"><form name=\"f\" action=\"/popup-target.html\" "
        "target=\"_blank\"><input type=\"hidden\" name=\"from\" value=\"form\"></form>"
        "</body></html>");
    Page("/pop/chain.html",
         "<html><body onload=\"window.open('/pop/chain-first.html','first')\">chain</body></html>");
    Page("/pop/chain-first.html",
         "<html><body onload=\"window.open('/popup-target.html?from=chain','second')\">first"
         "</body></html>");
    // Aimed at a new window only by its own click handler, after the page's
    // refusal has looked at it: what only the pop-up gate can stop.
    Page("/pop/retarget.html", R"(<html><body>
<a id="l" href="/popup-target.html?from=retarget">x</a>
<script>
const link = document.getElementById('l');
link.addEventListener('click', () => { link.target = '_blank'; });
onload = () => link.click();
</script></body></html>)");
    Page("/result.html", "<html><body>result</body></html>");
    Page("/popup-target.html", "<html><body>pop-up</body></html>");
    Page("/red.html",
         "<html><body style='margin:0;background:#ff0000'><div style='height:3000px'></div>"
         "</body></html>");
    server_.Get("/img/search_bt_03.gif",
                [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    server_.Get("/table", [](const httplib::Request& req, httplib::Response& res) {
      const int rows = req.has_param("rows") ? std::stoi(req.get_param_value("rows")) : 20;
      res.set_content(TablePage(rows), "text/html; charset=utf-8");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() is a no-op before the loop runs, so wait for it to run.
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~TestSite() {
    server_.stop();
    thread_.join();
  }
  TestSite(const TestSite&) = delete;
  TestSite& operator=(const TestSite&) = delete;

  [[nodiscard]] std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  [[nodiscard]] std::vector<std::string> Log() const {
    std::lock_guard lock(mutex_);
    return log_;
  }
  [[nodiscard]] bool Requested(const std::string& pathPrefix) const {
    for (const auto& entry : Log()) {
      if (entry.rfind(pathPrefix, 0) == 0) return true;
    }
    return false;
  }

  // A result page like the site's: a layout table around a result table with
  // a header row, number / title / size rows with a check-box cell, links,
  // commas and &nbsp;, Korean text, and one cell whose text the page's script
  // gives a lone surrogate.
  static std::string TablePage(int rows) {
    std::string html =
        "<html><head><meta charset='utf-8'></head><body><select name='rc'>"
        "<option value='10'>10</option><option value='20'>20</option></select>"
        "<table id='layout'><tr><td><table id='result'>"
        "<tr><th>&#48264;&#54840;</th><th>&#51228;&#47785;</th><th>size</th></tr>";
    for (int i = 1; i <= rows; ++i) {
      const std::string n = std::to_string(i);
      html += "<tr><td><input type=checkbox name=c" + n + "></td><td>" + n +
              "</td><td><a href='view.jsp?id=" + n + "'>&#44867; title " + n + "</a></td><td>1,2" +
              n + "&nbsp;KB</td></tr>";
    }
    html +=
        "<tr><td id='odd'></td></tr></table></td></tr></table>"
        "<table><tr><td>&#45796;&#51020;</td></tr></table>"
        "<script>document.getElementById('odd').textContent = 'a\\uD800b';</script>"
        "</body></html>";
    return html;
  }

 private:
  void Page(const std::string& path, std::string body) {
    server_.Get(path, [body](const httplib::Request&, httplib::Response& res) {
      res.set_content(body, "text/html; charset=utf-8");
    });
  }
  static std::string Query(const httplib::Request& req) {
    std::string q;
    for (const auto& [k, v] : req.params) q += (q.empty() ? "" : "&") + k + "=" + v;
    return q;
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::string> log_;
};

}  // namespace browser::cdp::testing
