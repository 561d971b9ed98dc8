// Named points in the run where a test can have the process killed outright
// (SIGKILL, as a power cut or an OOM kill would end it), to prove that what
// a killed run leaves behind is enough to resume from.
//
// HARVESTER_FAILPOINT=name:n kills the process the n-th time the point
// `name` is passed (n from 1); unset, every point costs one comparison.
#pragma once

#include <string_view>

namespace util {

void Failpoint(std::string_view name);

}  // namespace util
