// Entry point of harvester; the window and the headless run come with their own units.
#include <cstdio>

int main() {
  std::fprintf(stderr, "harvester: not built yet\n");
  return 2;
}
