// The demo file-sharing site: a real HTTP server on the loopback interface
// that speaks the page contract the harvester drives (a frameset with the
// frame "main", the login and search forms, EUC-KR result pages with a "다음"
// cell, a pop-up). End-to-end tests run it in-process; people run it through
// harvester-demo-site.
//
// Pages: /, /top.html, /main.jsp, POST /login.jsp, /logout.jsp,
// /zorvik/search.jsp?qry=&start=&page=&rc=, /zorvik/view.jsp?id=,
// /popup/notice.jsp, /popup/chain.jsp, /img/search_bt_03.gif, /img/logo.gif;
// anything else 404.
// Fault modes for tests (a 500, a page that fails once, a dropped
// connection, a slow or looping result page, hostile pages, a session that
// ends) are described in site/Faults.h.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "site/Catalogue.h"
#include "site/Faults.h"

namespace site {

struct DemoSiteOptions {
  std::string userId, password;  // the one account; both required
  int port = 0;                  // 0: any free port
  int slowMs = 0;                // delay before every response (see faults)
  // Where the access log is appended as well; empty: kept in memory only.
  std::string accessLogPath;
  // How many files the catalogue holds; more make the long runs that
  // benchmarks need.
  int items = Catalogue::kDefaultCount;
  // How many of the catalogue's uploads are listed, newest first, before the
  // items (0 to Catalogue::kUploads).
  int uploads = 0;
  // How many of each keyword's listed items (after the uploads) were taken
  // down: a listing without its first N items.
  int takedowns = 0;
  SiteFaults faults;
};

class DemoSite {
 public:
  explicit DemoSite(DemoSiteOptions options);
  ~DemoSite();  // stops the server
  DemoSite(const DemoSite&) = delete;
  DemoSite& operator=(const DemoSite&) = delete;

  // Binds 127.0.0.1 only and serves on a thread of its own. False, with the
  // reason in error(), when the account is missing, the port cannot be bound
  // or the access log cannot be opened.
  bool Start();
  // Returns once the server no longer accepts and every request has ended.
  void Stop();

  int port() const;
  std::string rootUrl() const;  // "http://127.0.0.1:PORT/"
  const std::string& error() const;
  const Catalogue& catalogue() const;
  // Result pages asked for so far (the count the faults go by): a test can
  // tell from it that the browser is waiting for a given page.
  int resultPagesRequested() const;
  // Lists the first `count` uploads from now on, as if they had just been
  // uploaded (clamped to Catalogue::kUploads), at the same address.
  void SetUploads(int count);
  // Withdraws the first `count` items of every listing from now on (0 puts
  // them all back).
  void SetTakedowns(int count);

  // "time method path status" per response, oldest first; the path includes
  // the query string, with the value of any "passwd" parameter masked.
  std::vector<std::string> AccessLog() const;

  // A fresh random user id and password.
  static std::pair<std::string, std::string> GenerateAccount();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace site
