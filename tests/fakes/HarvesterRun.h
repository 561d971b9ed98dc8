// The command line and environment with which the end-to-end tests start
// `harvester run` against a demo site.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace fakes {

// `harvester run` on `siteUrl` as `userId`, its snapshots in `workDir`/shots,
// then `extra`; no wait between steps unless `extra` names --delay-ms.
std::vector<std::string> HarvesterRunArgv(const std::string& siteUrl, const std::string& userId,
                                          const std::filesystem::path& workDir,
                                          const std::vector<std::string>& extra);

// The password in the environment, as an operator would give it, and a
// config folder of the test's own so that no real config file is read.
std::map<std::string, std::string> HarvesterRunEnv(const std::string& password,
                                                   const std::filesystem::path& configHome);

}  // namespace fakes
