// The file every harvested row ends in, in the run's folder. A keyword whose
// rows are staged names its stage instead, until its turn comes.
#pragma once

namespace util {

inline constexpr char kResultFileName[] = "Result.txt";

}  // namespace util
