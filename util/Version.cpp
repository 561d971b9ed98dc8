/*
 * Hands out the version text that the build defines as HARVESTER_VERSION.
 */
#include "util/Version.h"

#ifndef HARVESTER_VERSION
#error "HARVESTER_VERSION comes from the project's version in CMake"
#endif

namespace util {

std::string_view HarvesterVersion() {
  return HARVESTER_VERSION;
}

}  // namespace util
