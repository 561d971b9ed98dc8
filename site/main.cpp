// harvester-demo-site: the demo site on its own, for a person or a test.
//
//   harvester-demo-site [--port N] [--user ID] [--password-file F] [--slow-ms N]
//                       [--access-log FILE] [fault modes, see --help]
//
// The account comes from the flags, else from DEMO_SITE_USER and
// DEMO_SITE_PASSWORD; what is still missing is generated and printed once.
// The password is never a flag, so it never shows in the process list.
#include <signal.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

#include "site/DemoSite.h"
#include "site/FaultFlags.h"
#include "util/PasswordFile.h"

namespace {

using site::ParseCount;

constexpr char kUsage[] =
    "usage: harvester-demo-site [--port N] [--user ID] [--password-file FILE]\n"
    "                           [--slow-ms N] [--access-log FILE] [--items N]\n"
    "                           [--uploads N] [--takedowns N]\n"
    "                           [fault modes]\n"
    "  --port N           port on 127.0.0.1 (0, the default: any free port)\n"
    "  --user ID          the account's user id (else DEMO_SITE_USER)\n"
    "  --password-file F  a file readable by its owner only whose first line is\n"
    "                     the password (else DEMO_SITE_PASSWORD)\n"
    "  --slow-ms N        delay every response by N milliseconds\n"
    "  --access-log FILE  append the access log to FILE (default: stderr)\n"
    "  --items N          files in the catalogue (default 600, at most 100000)\n"
    "  --uploads N        also list N files uploaded since (0 to 10, the default 0),\n"
    "                     newest first: new rows for the keyword 꽃남\n"
    "  --takedowns N      take down the first N files of every search's listing\n"
    "                     (0 to 1000, the default 0): rows gone since a run before\n"
    "Fault modes, for trying the tool against a misbehaving site (result pages\n"
    "are counted from the site's start, the first one served being page 1):\n"
    "  --error-from-page N  result pages from the N-th on answer 500\n"
    "  --drop-from-page N   ... send half their rows, then close the connection\n"
    "  --slow-from-page N   only result pages from the N-th on wait --slow-ms\n"
    "  --loop-from-page N   ... carry a \"다음\" that loads the same page again\n"
    "  --bad-pages on       search \"bad:malformed\", \"bad:open-tag\", \"bad:huge-cell\",\n"
    "                       \"bad:10000-rows\", \"bad:nested\" or \"bad:surrogate-nul\"\n"
    "                       for a hostile result page\n"
    "  --huge-cell-mb N     the cell of \"bad:huge-cell\" is N MiB (default 1)\n"
    "  --fail-once-at N     the N-th result page answers an error once instead of\n"
    "                       the page; the next request, even for the same address,\n"
    "                       is served (give it again for more pages)\n"
    "  --fail-once-status S that error: 503 (the default), 429, 500 or 408\n"
    "  --hang-once-at N     the N-th result page comes with a script that never ends:\n"
    "                       it never finishes loading (give it again for more pages)\n"
    "  --retry-after N      every 503 and 429 carries \"Retry-After: N\" (seconds)\n"
    "  --session-pages K    a session sees K result pages; asking for one more ends\n"
    "                       it and answers the login form at the search address\n"
    "  --popups KIND        how result pages ask for a new window: notice (the\n"
    "                       default: the first one opens the notice), or from\n"
    "                       every one: open (window.open), link (a click on a\n"
    "                       link aimed at _blank), form (a form aimed at _blank),\n"
    "                       chain (a pop-up that opens another)\n"
    "  --error-keyword KW   every result page of the keyword KW answers 500\n"
    "  --stall-keyword KW   every result page of KW after its first never finishes\n"
    "                       loading (give either again for more keywords)\n"
    "  --formless-results on  result pages carry no search form; only the main page\n"
    "                       has the keyword box and the search link\n"
    "Without an account one is generated and printed.\n";

// The first line of a file that only its owner may read, in the site's words.
bool ReadPasswordFile(const std::string& path, std::string& password, std::string& error) {
  using Problem = util::PasswordFileRead::Problem;
  util::PasswordFileRead read = util::ReadPasswordFile(path);
  switch (read.problem) {
    case Problem::kNone:
      password = std::move(read.password);
      return true;
    case Problem::kCannotOpen:
    case Problem::kCannotRead:
      error = "cannot read the password file " + path;
      break;
    case Problem::kNotRegularFile:
      error = "cannot read the password file " + path + ": it is not a regular file";
      break;
    case Problem::kOtherOwner:
      error = "the password file " + path + " belongs to another user; it must be your own";
      break;
    case Problem::kReadableByOthers:
      error = "the password file " + path + " must be readable by its owner only (chmod 600)";
      break;
    case Problem::kEmpty:
      error = "the password file " + path + " is empty";
      break;
  }
  return false;
}

std::string FromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace

int main(int argc, char** argv) {
  site::DemoSiteOptions options;
  options.accessLogPath = "/dev/stderr";
  std::string passwordFile;
  for (int i = 1; i < argc; ++i) {
    const std::string_view flag = argv[i];
    if (flag == "--help" || flag == "-h") {
      std::cout << kUsage;
      return 0;
    }
    if (i + 1 >= argc) {
      std::cerr << "harvester-demo-site: " << flag << " needs a value\n" << kUsage;
      return 2;
    }
    const std::string value = argv[++i];
    const site::FlagOutcome fault = site::ReadFaultFlag(flag, value, options.faults);
    if (fault.read == site::FlagRead::kRefused) {
      std::cerr << "harvester-demo-site: bad option " << flag << " " << value
                << (fault.why.empty() ? "" : ": " + fault.why) << "\n"
                << kUsage;
      return 2;
    }
    if (fault.read == site::FlagRead::kTaken) continue;
    if (flag == "--port" && ParseCount(value, 65535)) {
      options.port = *ParseCount(value, 65535);
    } else if (flag == "--slow-ms" && ParseCount(value, 600000)) {
      options.slowMs = *ParseCount(value, 600000);
    } else if (flag == "--items" && ParseCount(value, 100000) && *ParseCount(value, 100000) > 0) {
      options.items = *ParseCount(value, 100000);
    } else if (flag == "--uploads" && ParseCount(value, site::Catalogue::kUploads)) {
      options.uploads = *ParseCount(value, site::Catalogue::kUploads);
    } else if (flag == "--takedowns" && ParseCount(value, 1000)) {
      options.takedowns = *ParseCount(value, 1000);
    } else if (flag == "--user" && !value.empty()) {
      options.userId = value;
    } else if (flag == "--password-file") {
      passwordFile = value;
    } else if (flag == "--access-log" && !value.empty()) {
      options.accessLogPath = value;
    } else {
      std::cerr << "harvester-demo-site: bad option " << flag << " " << value << "\n" << kUsage;
      return 2;
    }
  }

  if (options.userId.empty()) options.userId = FromEnvironment("DEMO_SITE_USER");
  if (!passwordFile.empty()) {
    std::string error;
    if (!ReadPasswordFile(passwordFile, options.password, error)) {
      std::cerr << "harvester-demo-site: " << error << "\n";
      return 1;
    }
  } else {
    options.password = FromEnvironment("DEMO_SITE_PASSWORD");
  }
  const auto [generatedUser, generatedPassword] = site::DemoSite::GenerateAccount();
  const bool makeUser = options.userId.empty();
  const bool makePassword = options.password.empty();
  if (makeUser) options.userId = generatedUser;
  if (makePassword) options.password = generatedPassword;

  // Blocked before the server's threads exist, so that only sigwait sees them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  site::DemoSite demo(options);
  if (!demo.Start()) {
    std::cerr << "harvester-demo-site: " << demo.error() << "\n";
    return 1;
  }
  // A generated secret has to reach the person who started the site; one the
  // person supplied is never echoed.
  if (makeUser && makePassword) {
    std::cout << "user: " << options.userId << "  password: " << options.password << "\n";
  } else if (makePassword) {
    std::cout << "password: " << options.password << "\n";
  } else if (makeUser) {
    std::cout << "user: " << options.userId << "\n";
  }
  std::cout << "listening on " << demo.rootUrl() << std::endl;

  int received = 0;
  sigwait(&stopSignals, &received);
  demo.Stop();
  return 0;
}
