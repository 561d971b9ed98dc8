// harvester-manpage: writes the manual pages and the bash completion at build
// time, so that they are made from the same tables as the program.
//
//   harvester-manpage MAN_DIR COMPLETION_DIR
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "cli/Manual.h"

namespace {

bool Write(const std::filesystem::path& file, const std::string& text) {
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (out) return true;
  std::cerr << "harvester-manpage: cannot write " << file.string()
            << "; check that its folder can be written\n";
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: harvester-manpage MAN_DIR COMPLETION_DIR\n";
    return 2;
  }
  const std::filesystem::path man = argv[1];
  const std::filesystem::path completion = argv[2];
  const bool written = Write(man / "harvester.1", run::HarvesterManPage()) &&
                       Write(man / "harvester-demo-site.1", run::DemoSiteManPage()) &&
                       Write(completion / "harvester", run::HarvesterCompletion());
  return written ? 0 : 1;
}
