// The browser's last output as the operator sees it: the lines Chromium
// prints at every start on a server are left out, the ones that explain a
// failure stay, however much noise follows them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "browser/cdp/BrowserNoise.h"
#include "browser/cdp/Launcher.h"

namespace browser::cdp {
namespace {

// Checks the line filter on its own and then inside the output tail that depends on it. The table
// pairs single lines with the verdict expected for each, and the first test asks IsBrowserNoise
// about them one by one. The second test sends a cause and a flood of noise through a real pipe
// into an OutputTail, with the same function negated as its filter. The order there matters: the
// tail takes the read end, the text is written, the write end is closed, and only then is the
// final text asked for.
struct NoiseCase {
  const char* line;
  // True for a line the operator is not shown; the tail's filter turns this round, because it
  // answers which lines to keep.
  bool noise;
};

// Lines as Debian's chromium-headless-shell prints them.
const NoiseCase kLines[] = {
    {"[1215/100716.257599:ERROR:dbus/bus.cc:405] Failed to connect to the bus: Failed to connect "
     "to socket /run/dbus/system_bus_socket: No such file or directory",
     true},
    {"[1215/100716.257668:ERROR:dbus/bus.cc:405] Failed to connect to the bus: Could not parse "
     "server address: Unknown address type (examples of valid types are \"tcp\" and on UNIX "
     "\"unix\")",
     true},
    {"[1215/100716.281464:ERROR:dbus/object_proxy.cc:572] Failed to call method: "
     "org.freedesktop.DBus.NameHasOwner: object_path= /org/freedesktop/DBus: unknown error type: ",
     true},
    {"[1215/100716.281520:WARNING:device/bluetooth/dbus/bluez_dbus_manager.cc:209] Floss manager "
     "service not available, cannot set Floss enable/disable.",
     true},
    {"[1215/100716.377471:WARNING:media/gpu/vaapi/vaapi_wrapper.cc:1655] drmGetDevices2() has not "
     "found any devices",
     true},
    {"[1215/100716.395439:WARNING:sandbox/policy/linux/sandbox_linux.cc:405] InitializeSandbox() "
     "called with multiple threads in process gpu-process.",
     true},
    {"[16055:16055:1215/100709.428149:ERROR:dbus/bus.cc(405)] Failed to connect to the bus", true},
    {"[1215/100716.257599:ERROR:dbus/bus.cc:405] Failed to connect to the bus\r", true},
    {"libva info: VA-API version 1.17.0", true},
    {"libva error: vaGetDriverNameByIndex() failed with unknown libva error, driver_name = (null)",
     true},
    // What explains a failure.
    {"[1215/100709.428149:ERROR:content/browser/zygote_host/zygote_host_impl_linux.cc:103] Running "
     "as root without --no-sandbox is not supported. See https://crbug.com/638180.",
     false},
    {"[1215/101309.596577:ERROR:headless/lib/browser/command_line_handler.cc:159] Could not create "
     "directory /proc/nonexistent/x: No such file or directory (2)",
     false},
    {"[0100/000000.718620:ERROR:content/zygote/zygote_linux.cc:662] write: Broken pipe (32)",
     false},
    {"Received signal 11 SEGV_MAPERR 000000000000", false},
    {"/usr/lib/chromium/chromium-headless-shell: error while loading shared libraries: libnss3.so: "
     "cannot open shared object file: No such file or directory",
     false},
    // Named like the noise, but not said by its sources.
    {"[1215/100716.1:ERROR:content/browser/browser_main_loop.cc:276] dbus/bus.cc said nothing",
     false},
    {"dbus/bus.cc: a line without Chromium's header", false},
    {"[1215/100716.257599:ERROR:dbus/bus.cc:405 a header that never closes", false},
    {"", false},
};

TEST(BrowserNoise, DropsTheDesktopServicesKeepsTheCause) {
  // The line itself is printed on a mismatch, since the loop gives the rows no names; EXPECT lets
  // the remaining rows run after one has failed.
  for (const NoiseCase& c : kLines) EXPECT_EQ(IsBrowserNoise(c.line), c.noise) << c.line;
}

// The cause comes first and is the only line to survive, so a tail that cut by size before it
// filtered would lose it and fail here.
TEST(BrowserNoise, TailKeepsTheCauseThatNoiseFollows) {
  util::Pipe pipe = util::MakePipe();
  ASSERT_TRUE(pipe.read && pipe.write);
  OutputTail tail(std::move(pipe.read),
                  [](std::string_view line) { return !IsBrowserNoise(line); });
  const std::string cause =
      "[1215/101309.596577:ERROR:headless/lib/browser/command_line_handler.cc:159] Could not "
      "create "
      "directory /p: Permission denied (13)\n";
  std::string said = cause;
  // Far more than the tail keeps, in pieces that split lines anywhere.
  for (int i = 0; i < 100; ++i) {
    // One such line is 156 bytes with its line break, so the loop adds 15,600 bytes behind the
    // cause.
    said +=
        "[1215/100716.257599:ERROR:dbus/bus.cc:405] Failed to connect to the bus: Failed to "
        "connect to socket /run/dbus/system_bus_socket: No such file or directory\n";
  }
  // This last line has no line break, yet its header is complete. The tail has to judge it at the
  // end of the output as well, or it would show up behind the cause in the comparison below.
  said += "[1215/100716.281520:WARNING:device/bluetooth/dbus/bluez_dbus_manager.cc:209] Floss";
  // 333 bytes are two noise lines and 21 bytes more, so the cut falls at a different place in the
  // line from piece to piece; substr shortens the last piece to what is left.
  for (std::size_t at = 0; at < said.size(); at += 333) {
    ASSERT_TRUE(util::WriteAll(pipe.write.get(), std::string_view(said).substr(at, 333)));
  }
  // A pipe reports its end only when the write end is closed, so this has to happen before
  // FinalText is asked for the complete output.
  pipe.write.Close();
  EXPECT_EQ(tail.FinalText(std::chrono::seconds(5)), cause);
}

}  // namespace
}  // namespace browser::cdp
