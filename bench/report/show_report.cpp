// Not a benchmark of time by itself: how long headless Chromium takes to
// show a report, for scripts/bench-report.sh. The browser is started first
// (its start is no part of the figure); then the page is loaded as a person
// opens it, and the browser's own clocks say when it first painted text (the
// top of the report) and when the whole page had loaded.
//
//   harvester-report-show REPORT.html
//
// Prints "first-paint-ms load-ms" (from the start of the navigation).
#include <chrono>
#include <filesystem>
#include <iostream>

#include "browser/cdp/CdpBrowser.h"
#include "browser/cdp/PdfPrint.h"
#include "browser/cdp/RunLoop.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: harvester-report-show REPORT.html\n";
    return 2;
  }
  browser::cdp::CdpBrowser::Options options;
  options.width = 1280;
  options.height = 900;
  auto started = browser::cdp::CdpBrowser::Launch(options);
  if (!started.browser) {
    std::cerr << started.error << "\n";
    return 3;
  }
  auto& page = *started.browser;
  bool loaded = false;
  page.OnDocumentComplete = [&](const std::string&, const std::string& url) {
    if (url != "about:blank") loaded = true;
  };
  if (!page.Navigate(browser::cdp::FileUrl(fs::absolute(argv[1]))) ||
      !browser::cdp::RunUntil(
          page, [&] { return loaded; }, 600s)) {
    std::cerr << "the report did not load\n";
    return 1;
  }
  // The first paint with text in it, and the end of the load event, in ms
  // from the navigation's start.
  const auto timing = page.page().Evaluate(
      "[(performance.getEntriesByName('first-contentful-paint')[0] || {startTime: -1}).startTime,"
      " performance.getEntriesByType('navigation')[0].loadEventEnd]",
      true);
  const auto value = timing ? timing->value("value", browser::cdp::Json()) : browser::cdp::Json();
  if (!value.is_array() || value.size() != 2) {
    std::cerr << "the browser gave no timing\n";
    return 1;
  }
  std::cout << value[0].get<double>() << " " << value[1].get<double>() << "\n";
  return 0;
}
