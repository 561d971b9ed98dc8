// A page printed to PDF by a headless Chromium of our own (Page.printToPDF):
// the form in which a report is usually handed on. The PDF comes over
// DevTools as a stream read in pieces, so its size is not bounded by the
// largest message taken from the browser.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

namespace browser::cdp {

struct PdfRequest {
  std::string url;                  // a file:// address as FileUrl gives it, or any page
  std::filesystem::path out;        // replaced whole once the PDF is complete
  std::string browserPath;          // empty: the default Chromium
  std::chrono::seconds limit{120};  // for loading the page and for printing it
};

struct PdfPrinted {
  bool browserStarted = false;
  std::string error;  // for the operator; empty when the file was written
};

PdfPrinted PrintToPdf(const PdfRequest& request);

// "file:///..." for an absolute path, each byte outside the unreserved
// characters and "/" percent-encoded.
std::string FileUrl(const std::filesystem::path& absolute);

}  // namespace browser::cdp
