// harvester-demo-site: the demo site on its own, for a person or a test.
//
//   harvester-demo-site [options, see --help and site/CommandLine.cpp]
//
// The account comes from the flags, else from DEMO_SITE_USER and
// DEMO_SITE_PASSWORD; what is still missing is generated and printed once.
// The password is never a flag, so it never shows in the process list.
#include <signal.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

#include "site/CommandLine.h"
#include "site/DemoSite.h"
#include "util/PasswordFile.h"

namespace {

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

std::string FromEnvironment(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  return value != nullptr ? value : "";
}

}  // namespace

int main(int argc, char** argv) {
  site::SiteCommandLine line;
  if (const auto error = site::ReadSiteFlags({argv + 1, argv + argc}, line)) {
    std::cerr << "harvester-demo-site: " << *error << "\n";
    return 2;
  }
  if (line.help) {
    std::cout << site::SiteUsage();
    return 0;
  }
  site::DemoSiteOptions& options = line.options;
  const std::string& passwordFile = line.passwordFile;

  if (options.userId.empty())
    options.userId = FromEnvironment(site::FindSiteFlag("--user")->variable);
  if (!passwordFile.empty()) {
    std::string error;
    if (!ReadPasswordFile(passwordFile, options.password, error)) {
      std::cerr << "harvester-demo-site: " << error << "\n";
      return 1;
    }
  } else {
    options.password = FromEnvironment(site::FindSiteFlag("--password-file")->variable);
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
