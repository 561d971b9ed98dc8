/*
 * Puts together what RunProcess or RunningProcess takes to start the program, an argument vector
 * led by the full path of the binary and a map of environment additions, without starting anything
 * itself.
 */
#include "fakes/HarvesterRun.h"

#include <algorithm>

#include "fakes/Subprocess.h"

namespace fakes {

std::vector<std::string> HarvesterRunArgv(const std::string& siteUrl, const std::string& userId,
                                          const std::filesystem::path& workDir,
                                          const std::vector<std::string>& extra) {
  std::vector<std::string> argv = {(BinaryDir() / "harvester").string(),
                                   "run",
                                   "--site",
                                   siteUrl,
                                   "--user",
                                   userId,
                                   "--snapshot-dir",
                                   (workDir / "shots").string()};
  // Only an element equal to --delay-ms suppresses the default; a joined --delay-ms=50 would not
  // match, and both would be passed.
  if (std::find(extra.begin(), extra.end(), "--delay-ms") == extra.end()) {
    argv.insert(argv.end(), {"--delay-ms", "0"});
  }
  argv.insert(argv.end(), extra.begin(), extra.end());
  return argv;
}

// RunningProcess drops inherited variables of these names, so the caller's own values never reach
// the child.
std::map<std::string, std::string> HarvesterRunEnv(const std::string& password,
                                                   const std::filesystem::path& configHome) {
  return {{"HARVESTER_PASSWORD", password}, {"XDG_CONFIG_HOME", configHome.string()}};
}

}  // namespace fakes
