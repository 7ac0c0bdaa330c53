// Command-line runner: dispatches the subcommands.
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/commands.h"
#include "cli/help.h"
#include "cli/options.h"

namespace {

// Picks the handler for a command line and returns its result as the exit status. Help and version
// requests are answered first, then the first word is looked up in kCommands, whose rows pair a
// name with a function. Whatever matches nothing ends in report_usage_error.
struct Command {
  const char* name;
  int (*fn)(int, char**);
};

const Command kCommands[] = {
    {"run", mrb::cmd_run},         {"simulate", mrb::cmd_simulate}, {"demo", mrb::cmd_demo},
    {"summary", mrb::cmd_summary}, {"report", mrb::cmd_report},   {"export", mrb::cmd_export},
    {"status", mrb::cmd_status},   {"sbc", mrb::cmd_sbc},
    {"import", mrb::cmd_import},
    {"ppc", mrb::cmd_ppc},
    {"loo", mrb::cmd_loo},
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return mrb::report_usage_error(mrb::UsageError("", "no command given"));
  std::string first = argv[1];
  if (first == "--help" || first == "-h" || first == "help") {
    if (first == "help" && argc >= 3) {
      // "mrbridge help CMD" is "mrbridge CMD --help".
      for (const Command& c : kCommands)
        if (!std::strcmp(argv[2], c.name)) {
          // The handlers take char**, so the text sits in a writable array instead of a literal.
          char help[] = "--help";
          char* args[] = {help, nullptr};
          return c.fn(1, args);
        }
      return mrb::report_usage_error(mrb::UsageError("", std::string("unknown command '") + argv[2] + "'"));
    }
    std::fputs(mrb::main_help(), stdout);
    return 0;
  }
  if (first == "--version" || first == "-V") {
    std::printf("mrbridge %s\n", mrb::runner_version());
    return 0;
  }
  // The handler sees what follows its own name: "mrbridge run a.mat --seed 3" has argc 5, and
  // cmd_run gets 3 arguments starting at a.mat.
  for (const Command& c : kCommands)
    if (first == c.name) return c.fn(argc - 2, argv + 2);
  if (first.size() > 1 && first[0] == '-')
    return mrb::report_usage_error(mrb::UsageError("", "unknown option '" + first + "'"));
  return mrb::report_usage_error(mrb::UsageError("", "unknown command '" + first + "'"));
}
