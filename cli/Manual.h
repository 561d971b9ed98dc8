// The manual pages and the bash completion, made at build time from the
// option tables, the exit codes and the file names the code itself uses, so
// that none of them can drift from what the program does.
#pragma once

#include <string>

namespace run {

// harvester(1), roff in UTF-8.
std::string HarvesterManPage();
// harvester-demo-site(1), roff in UTF-8.
std::string DemoSiteManPage();
// The bash completion of `harvester`: its commands and each command's flags,
// file names for a flag that takes a file.
std::string HarvesterCompletion();

}  // namespace run
