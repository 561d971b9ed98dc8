// The harvester's own version, as `--version` tells it and the archive
// records it with each run.
#pragma once

#include <string_view>

namespace util {

std::string_view HarvesterVersion();

}  // namespace util
