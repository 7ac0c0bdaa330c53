// Command-line runner: dispatches the subcommands.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc < 2 || !std::strcmp(argv[1], "--help")) {
    std::printf("usage: mrbridge run INPUT.mat [--seed N] [--dir DIR]\n");
    return 0;
  }
  std::fprintf(stderr, "mrbridge: unknown command '%s'\n", argv[1]);
  return 64;
}
