#include "util/CoreDumps.h"

#include <sys/prctl.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstring>

namespace util {

bool KeepSecretsOutOfCoreDumps(std::string& error) {
  // Both: the flag keeps this process out of every dump, one piped to a
  // core handler included, but exec sets it back to 1; the limit is what
  // the browser inherits.
  if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
    error =
        std::string("cannot keep the password out of core dumps (prctl): ") + std::strerror(errno);
    return false;
  }
  const rlimit none{0, 0};
  if (::setrlimit(RLIMIT_CORE, &none) != 0) {
    error = std::string("cannot keep the password out of core dumps (core size limit): ") +
            std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace util
