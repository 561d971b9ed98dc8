// The memory a browser of ours takes with N pages, each in a context of its
// own and logged in to the demo site, showing a result page: the sum over
// the browser's process tree of each process's proportional set size (PSS,
// shared pages split among their users) and resident set size (RSS, shared
// pages counted in every process), from /proc/<pid>/smaps_rollup.
//
//   harvester-context-memory N
//
// prints one line: "contexts N processes P pss_kb X rss_kb Y". One page
// (N = 1) is the run's page in the default context; more are each in a
// context of their own, as `--jobs N` has them. scripts/context-memory.sh
// runs it for several N.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "browser/cdp/ChromiumHost.h"
#include "site/DemoSite.h"
#include "tests/e2e/demo_site_page.h"

namespace {

// Every process below `root`, `root` included.
std::set<pid_t> ProcessTree(pid_t root) {
  std::map<pid_t, std::vector<pid_t>> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // "pid (comm) state ppid ...": the name may hold spaces and parentheses.
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state;
    pid_t parent;
    if (rest >> state >> parent) children[parent].push_back(std::stoi(name));
  }
  std::set<pid_t> tree{root};
  std::vector<pid_t> todo{root};
  while (!todo.empty()) {
    const pid_t pid = todo.back();
    todo.pop_back();
    for (pid_t child : children[pid]) {
      if (tree.insert(child).second) todo.push_back(child);
    }
  }
  return tree;
}

// "Pss:" and "Rss:" of one process, in kB; zero for one that has gone.
std::pair<long, long> Memory(pid_t pid) {
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  long pss = 0, rss = 0;
  std::string line;
  // The first line names the range summed up; then "Key:   value kB".
  while (std::getline(rollup, line)) {
    std::istringstream fields(line);
    std::string key;
    long value = 0;
    if (!(fields >> key >> value)) continue;
    if (key == "Pss:") pss = value;
    if (key == "Rss:") rss = value;
  }
  return {pss, rss};
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 1;
  if (count < 1) {
    std::cerr << "usage: harvester-context-memory N (N >= 1 pages)\n";
    return 2;
  }
  const auto [user, password] = site::DemoSite::GenerateAccount();
  site::DemoSiteOptions options;
  options.userId = user;
  options.password = password;
  site::DemoSite demo(options);
  if (!demo.Start()) {
    std::cerr << "the demo site did not start: " << demo.error() << "\n";
    return 1;
  }
  std::string error;
  auto hosts = browser::cdp::StartChromiumContexts(browser::BrowserRequest{}, count, error);
  if (hosts.empty()) {
    std::cerr << error << "\n";
    return 1;
  }
  for (std::size_t i = 0; i < hosts.size(); ++i) {
    browser::cdp::testing::DemoSitePage page(*hosts[i]);
    if (!page.Load(demo.rootUrl()) || !page.LogIn(user, password) || !page.Search("")) {
      std::cerr << "page " << i + 1 << " did not reach a result page\n";
      return 1;
    }
  }
  // What the renderers free once a page has settled is not theirs to keep.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const pid_t browser = browser::cdp::testing::DemoSitePage(*hosts.front()).browser().browserPid();
  long pss = 0, rss = 0;
  const auto tree = ProcessTree(browser);
  for (pid_t pid : tree) {
    const auto [p, r] = Memory(pid);
    pss += p;
    rss += r;
  }
  std::cout << "contexts " << count << " processes " << tree.size() << " pss_kb " << pss
            << " rss_kb " << rss << std::endl;
  return 0;
}
