#include "summary/ExitCodes.h"

#include <algorithm>

namespace run {

int BatchExitCode(const std::vector<int>& codes) {
  if (std::all_of(codes.begin(), codes.end(), [](int c) { return c == kExitOk; })) return kExitOk;
  const bool alike =
      std::all_of(codes.begin(), codes.end(), [&](int c) { return c == codes.front(); });
  return alike ? codes.front() : kExitSomeFailed;
}

}  // namespace run
