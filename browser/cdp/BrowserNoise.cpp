#include "browser/cdp/BrowserNoise.h"

namespace browser::cdp {
namespace {

// Chromium's own log lines start with a header in brackets that names the
// source file, e.g. "[1215/100716.257599:ERROR:dbus/bus.cc:405] ..." (older
// versions put the pid and thread first). These sources only ever report a
// desktop service that a server does not run.
constexpr std::string_view kQuietSources[] = {
    ":dbus/",              // "Failed to connect to the bus", "Failed to call method"
    ":device/bluetooth/",  // "Floss manager service not available"
    ":media/gpu/vaapi/",   // "drmGetDevices2() has not found any devices"
};

// Messages of other sources that are just as empty here.
constexpr std::string_view kQuietMessages[] = {
    // The GPU process says so whenever it runs without a GPU sandbox.
    "InitializeSandbox() called with multiple threads in process gpu-process",
};

// Lines that libva prints by itself, without Chromium's header.
constexpr std::string_view kQuietPrefixes[] = {
    "libva info:",
    "libva error:",
};

}  // namespace

bool IsBrowserNoise(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  for (std::string_view prefix : kQuietPrefixes) {
    if (line.substr(0, prefix.size()) == prefix) return true;
  }
  if (line.empty() || line.front() != '[') return false;
  const std::size_t end = line.find(']');
  if (end == std::string_view::npos) return false;
  const std::string_view header = line.substr(0, end);
  for (std::string_view source : kQuietSources) {
    if (header.find(source) != std::string_view::npos) return true;
  }
  const std::string_view message = line.substr(end + 1);
  for (std::string_view quiet : kQuietMessages) {
    if (message.find(quiet) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace browser::cdp
