/*
 * Kills the process at a named point on a chosen pass, as set once from the environment.
 */
#include "util/Failpoint.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace util {
namespace {

struct Armed {
  std::string name;
  long remaining = 0;  // passes left before the kill; 0: disarmed
};

Armed& Point() {
  static Armed armed = [] {
    Armed a;
    const char* spec = std::getenv("HARVESTER_FAILPOINT");
    if (!spec) return a;
    const std::string text(spec);
    // Splits at the last colon, so "a:b:3" means point "a:b", third pass; without a colon the
    // count is 1.
    const auto colon = text.rfind(':');
    a.name = text.substr(0, colon);
    a.remaining =
        colon == std::string::npos ? 1 : std::strtol(text.c_str() + colon + 1, nullptr, 10);
    return a;
  }();
  return armed;
}

}  // namespace

void Failpoint(std::string_view name) {
  Armed& armed = Point();
  if (armed.remaining <= 0 || name != armed.name) return;
  // With a count of 3, two passes leave 1 and the third reaches 0 and kills.
  if (--armed.remaining == 0) ::kill(::getpid(), SIGKILL);
}

}  // namespace util
