/*
 * Loads an address in a browser launched for the purpose and streams the page's PDF to disk.
 * PrintToPdf waits for the load with RunUntil and asks for the PDF as a stream handle; ReadStream
 * then pulls the pieces into a file beside the target, and a rename puts it in place. A failed
 * step fills the error and returns early, and browserStarted tells a failed launch from a later
 * failure.
 */
#include "browser/cdp/PdfPrint.h"

#include <fstream>

#include "browser/cdp/Base64.h"
#include "browser/cdp/CdpBrowser.h"
#include "browser/cdp/RunLoop.h"
#include "util/WebText.h"

namespace browser::cdp {
namespace {

// One piece of the stream: a megabyte of PDF is about 1.4 MB of base64.
constexpr int kPiece = 1 << 20;

// A missing key and a value that is not a string both read as empty, so no exception comes from
// here.
std::string Text(const Json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Reads the stream `handle` into `out`; false with `error` set.
bool ReadStream(PageChannel& page, const std::string& handle, std::ofstream& out,
                std::chrono::milliseconds limit, std::string& error) {
  for (;;) {
    const CallResult piece = page.Call("IO.read", {{"handle", handle}, {"size", kPiece}}, limit);
    if (!piece) {
      error = piece.error().Describe();
      return false;
    }
    const Json& result = piece.result();
    std::string bytes = Text(result, "data");
    // The flag is read for each piece; a piece without it is written as it came.
    if (result.value("base64Encoded", false)) {
      std::optional<std::string> decoded = DecodeBase64(bytes);
      if (!decoded) {
        error = "the browser sent a piece of the PDF that is not base64";
        return false;
      }
      bytes = std::move(*decoded);
    }
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
      error = "writing failed";
      return false;
    }
    // Looked at only after the write, since the last piece can carry data together with the end
    // mark.
    if (result.value("eof", false)) return true;
  }
}

}  // namespace

std::string FileUrl(const std::filesystem::path& absolute) {
  return "file://" + util::PercentEncode(absolute.string(), "/");
}

PdfPrinted PrintToPdf(const PdfRequest& request) {
  PdfPrinted printed;
  CdpBrowser::Options options;
  options.launch.browserPath = request.browserPath;
  CdpBrowser::Started started = CdpBrowser::Launch(options);
  if (!started.browser) {
    printed.error = started.error;
    return printed;
  }
  printed.browserStarted = true;
  CdpBrowser& browser = *started.browser;
  bool loaded = false;
  // The browser may spell the address its own way; the blank page it
  // starts with is the only other document it shows.
  browser.OnDocumentComplete = [&](const BrowserObjectId&, const std::string& url) {
    if (url != "about:blank") loaded = true;
  };
  // Loading, printing and each single read of the stream get the full limit, so the whole run can
  // take longer than it.
  const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(request.limit);
  if (!browser.Navigate(request.url) || !RunUntil(
                                            browser, [&] { return loaded; }, limit)) {
    printed.error = "the browser did not load " + request.url + " within " +
                    std::to_string(request.limit.count()) + " s";
    return printed;
  }
  const CallResult pdf = browser.page().Call(
      "Page.printToPDF",
      {{"printBackground", true}, {"preferCSSPageSize", true}, {"transferMode", "ReturnAsStream"}},
      limit);
  if (!pdf) {
    printed.error = "the browser could not print " + request.url + ": " + pdf.error().Describe();
    return printed;
  }
  const std::string handle = Text(pdf.result(), "stream");
  // In the same folder as the target, so that the rename stays within one file system: report.pdf
  // is first written as report.pdf.partial.
  const std::filesystem::path partial = request.out.string() + ".partial";
  std::string error;
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    if (!out) {
      printed.error = "the PDF " + request.out.string() + " cannot be written; check its folder";
      return printed;
    }
    const bool read = ReadStream(browser.page(), handle, out, limit, error);
    // Done after a failed read too, so that the browser can drop the stream; the answer changes
    // nothing.
    browser.page().Call("IO.close", {{"handle", handle}});
    // Closing flushes what is still buffered, so a late write error shows in the stream's state
    // before the file is renamed.
    out.close();
    if (!read || !out) {
      std::error_code ignored;
      std::filesystem::remove(partial, ignored);
      printed.error = "the PDF " + request.out.string() + " could not be written" +
                      (error.empty() ? std::string() : ": " + error) + "; check its folder";
      return printed;
    }
  }
  std::error_code ec;
  std::filesystem::rename(partial, request.out, ec);
  if (ec) {
    std::filesystem::remove(partial, ec);
    printed.error = "the PDF " + request.out.string() + " could not be written: " + ec.message();
  }
  return printed;
}

}  // namespace browser::cdp
