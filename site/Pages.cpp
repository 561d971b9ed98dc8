/*
 * Builds the site's HTML pages as UTF-8 strings and keeps no state between calls. The page
 * functions start from PageHead, apart from FramesetPage, which needs a different doctype, and
 * then append their body. The heads declare euc-kr, so a page has to be converted to that charset
 * before it is sent. Frame, form and element names tie the pages together: the scripts and link
 * targets here find them by name, so a rename must be made on both sides.
 */
#include "site/Pages.h"

#include <algorithm>

#include "site/Encoding.h"

namespace site {
namespace {

constexpr std::string_view kStyle = R"(<style type="text/css">
body { margin: 8px; font-family: "굴림", Gulim, "Nanum Gothic", sans-serif; font-size: 12px;
       color: #333; background: #fff; }
/* The old doctype keeps browsers in quirks mode, where tables do not inherit the font size. */
table, td, th, input, select { font-size: 12px; }
form { margin: 0; }
a { color: #1f3f7a; text-decoration: none; }
a:hover { text-decoration: underline; }
.box { border: 1px solid #c5d3ea; background: #f4f7fc; padding: 10px; margin-bottom: 10px; }
.box h3 { margin: 0 0 8px 0; font-size: 13px; color: #1f3f7a; }
.msg { color: #c00000; margin-top: 6px; min-height: 14px; }
.login th { text-align: right; font-weight: normal; padding-right: 6px; }
.list { border-collapse: collapse; width: 100%; }
.list th { background: #dfe8f6; border-top: 2px solid #3a6ec8; padding: 4px; }
.list td { border-bottom: 1px solid #e3e3e3; padding: 4px; }
.list td.num, .list td.size, .list td.date { text-align: center; white-space: nowrap; }
.paging { margin: 10px auto; }
.paging td { padding: 3px 10px; }
.paging td.btn { border: 1px solid #9fb4d9; background: #eef3fb; cursor: pointer; }
.hot a { margin-right: 8px; }
</style>
)";

// Finds the form and the message element by the names LoginPage gives them. It returns false even
// after a good check, because f.submit() has already sent the form and letting the event go on
// would send it twice. Calling submit() from script does not fire onsubmit, so the function does
// not call itself again.
constexpr std::string_view kLoginScript = R"(function chkLoginSubmit() {
  var f = document.loginForm;
  var msg = document.getElementById('loginMsg');
  if (f.userid.value == '') {
    msg.innerHTML = '아이디를 입력하세요.';
    f.userid.focus();
    return false;
  }
  if (f.passwd.value == '') {
    msg.innerHTML = '비밀번호를 입력하세요.';
    f.passwd.focus();
    return false;
  }
  msg.innerHTML = '';
  f.submit();
  return false;
})";

// Both the picture link and the Enter key end up here. As submit() skips the onsubmit handler,
// there is no loop.
constexpr std::string_view kSearchScript = R"(function qrychk() {
  document.srchForm.submit();
})";

// The keywords people look for most, linked from the start page.
constexpr std::string_view kHotKeywords[] = {"꽃남", "해운대", "소녀시대", "선덕여왕", "R&B"};

}  // namespace

// Returns everything up to the closing head tag; the caller opens and closes the body and closes
// the document. The title is escaped, but the script goes in as it is, so it must not contain a
// closing script tag.
std::string PageHead(std::string_view title, std::string_view script) {
  // The doctype names no DTD address, and that is what puts browsers in quirks mode. With the
  // address added they would use limited quirks, and the font sizes in kStyle rest on the present
  // mode.
  std::string html =
      "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">\n<html>\n<head>\n"
      "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=euc-kr\">\n<title>";
  html += HtmlEscape(title);
  html += "</title>\n";
  html += kStyle;
  if (!script.empty()) {
    html += "<script type=\"text/javascript\">\n";
    html += script;
    html += "\n</script>\n";
  }
  html += "</head>\n";
  return html;
}

// The outer page, with a banner frame 80 pixels high and the main frame below it. Links elsewhere
// aim at the frame name "main".
std::string FramesetPage(bool loginFailed) {
  std::string html =
      "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Frameset//EN\">\n<html>\n<head>\n"
      "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=euc-kr\">\n<title>";
  html += kSiteName;
  html +=
      " - 영화, 드라마, 음악 자료 공유</title>\n</head>\n<frameset rows=\"80,*\" border=\"0\">\n";
  html += "<frame name=\"top\" src=\"top.html\" scrolling=\"no\" noresize>\n";
  // The main frame is fetched by a request of its own, so a failed login is passed on in its
  // address; the frameset itself shows no message.
  html += std::string("<frame name=\"main\" src=\"main.jsp") +
          (loginFailed ? "?login=failed" : "") + "\">\n";
  html +=
      "<noframes><body>이 사이트는 프레임을 지원하는 브라우저에서 볼 수 있습니다.</body>"
      "</noframes>\n</frameset>\n</html>\n";
  return html;
}

// The banner stays in place while its links load into the frame "main"; without the target they
// would replace the banner itself. Its table height of 80 matches the frameset's first row.
std::string TopPage() {
  std::string html = PageHead(kSiteName);
  html +=
      "<body style=\"margin:0; background:#243b6b; color:#fff;\">\n"
      "<table width=\"100%\" height=\"80\" cellspacing=\"0\" cellpadding=\"0\"><tr>\n"
      "<td width=\"64\" align=\"center\"><a href=\"main.jsp\" target=\"main\">"
      "<img src=\"img/logo.gif\" width=\"48\" height=\"48\" border=\"0\" alt=\"ZORVIK\"></a></td>\n"
      "<td><div style=\"font-size:22px; font-weight:bold; letter-spacing:2px;\">";
  html += kSiteName;
  html +=
      "</div><div style=\"color:#c5d3ea;\">영화 · 드라마 · 음악 · 애니 · 문서, 빠르고 안전한 "
      "자료 공유</div></td>\n"
      "<td align=\"right\" style=\"padding-right:16px;\">"
      "<a href=\"main.jsp\" target=\"main\" style=\"color:#fff;\">홈</a> | "
      "<a href=\"main.jsp\" target=\"main\" style=\"color:#fff;\">자료검색</a> | "
      "<span style=\"color:#f28c1c;\">고객센터 1588-0000</span></td>\n"
      "</tr></table>\n</body>\n</html>\n";
  return html;
}

// The form posts to "_top", so the answer replaces the whole frameset rather than loading inside
// the main frame.
std::string LoginPage(LoginNotice notice) {
  std::string html = PageHead(std::string(kSiteName) + " - 로그인", kLoginScript);
  html +=
      "<body>\n<div class=\"box\" style=\"width:320px; margin:40px auto;\">\n<h3>회원 "
      "로그인</h3>\n";
  html +=
      "<form name=\"loginForm\" method=\"post\" action=\"/login.jsp\" target=\"_top\" "
      "onsubmit=\"return chkLoginSubmit();\">\n"
      "<table class=\"login\">\n"
      "<tr><th>아이디</th><td><input type=\"text\" name=\"userid\" size=\"18\" maxlength=\"64\">"
      "</td>\n<td rowspan=\"2\"><input type=\"button\" value=\"로그인\" "
      "onclick=\"chkLoginSubmit();\" style=\"height:46px;\"></td></tr>\n"
      "<tr><th>비밀번호</th><td><input type=\"password\" name=\"passwd\" size=\"18\" "
      "maxlength=\"128\"></td></tr>\n</table>\n<div id=\"loginMsg\" class=\"msg\">";
  // With any other notice the message element stays empty, but it must still be there because the
  // script writes into it.
  if (notice == LoginNotice::kFailed) html += "아이디 또는 비밀번호가 올바르지 않습니다.";
  if (notice == LoginNotice::kRequired) html += "로그인이 필요한 서비스입니다.";
  html +=
      "</div>\n</form>\n</div>\n"
      "<p style=\"text-align:center; color:#888;\">회원가입 | 아이디/비밀번호 찾기</p>\n"
      "</body>\n</html>\n";
  return html;
}

// The form action, the picture and the item links are relative, so they resolve against the
// address this page is served from, which must be the directory that holds "zorvik/" and "img/".
std::string SearchFormPage(std::string_view userId, const Catalogue& catalogue) {
  std::string html = PageHead(std::string(kSiteName) + " - 자료검색", kSearchScript);
  html += "<body>\n<div class=\"box\">\n<span style=\"float:right;\"><b>";
  html += HtmlEscape(userId);
  html +=
      "</b>님 환영합니다. <a href=\"/logout.jsp\" target=\"_top\">로그아웃</a></span>\n"
      "<h3>자료 검색</h3>\n"
      "<form name=\"srchForm\" method=\"get\" action=\"zorvik/search.jsp\" "
      "onsubmit=\"qrychk(); return false;\">\n"
      "검색어 <input type=\"text\" name=\"qry\" size=\"30\" maxlength=\"100\">\n"
      "<a href=\"javascript:qrychk();\"><img src=\"img/search_bt_03.gif\" width=\"40\" "
      "height=\"20\" border=\"0\" alt=\"검색\" align=\"absmiddle\"></a>\n</form>\n"
      "<div class=\"hot\">인기 검색어: ";
  for (const std::string_view keyword : kHotKeywords) {
    // A browser would send the form's keyword in the charset of the page, so the link converts to
    // CP949 before it percent-encodes, and both arrive as the same bytes. In "R&B" the ampersand
    // becomes %26; left bare, it would end the qry value after "R".
    html += "<a href=\"zorvik/search.jsp?qry=" + PercentEncode(Utf8ToCp949(keyword)) + "\">" +
            HtmlEscape(keyword) + "</a>";
  }
  html += "</div>\n</div>\n<div class=\"box\">\n<h3>최신 자료</h3>\n<ul>\n";
  const auto& items = catalogue.items();
  // Fewer than five items give a shorter list, and an empty catalogue gives none, so the index
  // below never drops under zero.
  const std::size_t newest = std::min<std::size_t>(items.size(), 5);
  for (std::size_t i = 0; i < newest; ++i) {
    // Reads from the back: of 8 items it shows indices 7 down to 3. They are the newest only while
    // the catalogue holds its items oldest first.
    const Item& item = items[items.size() - 1 - i];
    // The title is escaped but the date is not, so a date must hold no markup characters.
    html += "<li><a href=\"zorvik/view.jsp?id=" + std::to_string(item.number) + "\">" +
            HtmlEscape(item.title) + "</a> (" + SizeCellHtml(item) + ", " + item.date + ")</li>\n";
  }
  html += "</ul>\n</div>\n</body>\n</html>\n";
  return html;
}

// A null item is a normal case and gives a page saying that the entry was deleted or does not
// exist. The item is only read during the call.
std::string ViewPage(const Item* item) {
  std::string html = PageHead(std::string(kSiteName) + " - 자료보기");
  html += "<body>\n<div class=\"box\">\n";
  if (item == nullptr) {
    html += "<h3>자료보기</h3>\n<p>삭제되었거나 존재하지 않는 자료입니다.</p>\n";
  } else {
    html += "<h3>" + HtmlEscape(item->title) + "</h3>\n<table class=\"list\">\n";
    html += "<tr><th>번호</th><td>" + std::to_string(item->number) + "</td></tr>\n";
    html += "<tr><th>용량</th><td>" + SizeCellHtml(*item) + "</td></tr>\n";
    html += "<tr><th>등록일</th><td>" + item->date + "</td></tr>\n</table>\n";
    html += "<p>다운로드는 전용 프로그램에서 가능합니다.</p>\n";
  }
  // Goes back in the browser's history, so it returns to whichever list led here without knowing
  // its address.
  html += "<a href=\"javascript:history.back();\">목록으로</a>\n</div>\n</body>\n</html>\n";
  return html;
}

// Meant for a window of its own: browsers generally let a script close only a window that a script
// opened.
std::string NoticePage() {
  std::string html = PageHead("공지사항");
  html +=
      "<body>\n<div class=\"box\">\n<h3>공지사항</h3>\n"
      "<p>저작권이 있는 자료의 무단 공유를 금지합니다. 서버 점검: 매주 화요일 새벽 4시~6시.</p>\n"
      "<a href=\"javascript:window.close();\">닫기</a>\n</div>\n</body>\n</html>\n";
  return html;
}

std::string ChainPage() {
  std::string html = PageHead("공지사항");
  // The address starts at the root, so it works wherever this page is served. The window name
  // "notice" makes a second opening reuse a window of that name instead of adding another.
  html +=
      "<body onload=\"window.open('/popup/notice.jsp','notice','width=300,height=200')\">\n"
      "<div class=\"box\">\n<h3>공지사항</h3>\n</div>\n</body>\n</html>\n";
  return html;
}

// Both branches close the heading that is opened before them. Only 404 has a text of its own; any
// other status, such as 500, is printed as its number with a general message.
std::string ErrorPage(int status) {
  std::string html = PageHead(std::string(kSiteName) + " - 오류");
  html += "<body>\n<div class=\"box\" style=\"width:360px; margin:40px auto;\">\n<h3>";
  if (status == 404) {
    html +=
        "404 - 페이지를 찾을 수 없습니다.</h3>\n<p>요청하신 페이지가 없거나 이동되었습니다.</p>\n";
  } else {
    html += std::to_string(status) + " - 요청을 처리할 수 없습니다.</h3>\n";
  }
  // An error can appear inside a frame, so the link aims at "_top"; otherwise the start page would
  // load within that frame.
  html += "<a href=\"/\" target=\"_top\">처음으로</a>\n</div>\n</body>\n</html>\n";
  return html;
}

}  // namespace site
