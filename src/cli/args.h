// The argument layer of every runner command: each command declares a table of its options
// (names, value name, help text, default shown, what to do with the value) and parses its
// arguments through it. Parsing is done by CLI11; the help text's option list is generated from
// the table, every usage error becomes a UsageError (exit status 64) with the same wording in
// every command, "--name=value" and "--name value" are the same, and "--" ends the options.
//
// Adding an option to a command is one more row in its table, e.g.
//   cl.value("--threads", "T", "worker threads [1]", [&](const std::string& v) {
//     o.threads = parse_long(cl.command(), "--threads", v, 1, 256); });
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "cli/options.h"

namespace mrb {

class CommandLine {
 public:
  // command: the subcommand's name ("run"; "" for the top level) as usage errors name it.
  // usage: the usage line(s) without "Usage: ", e.g. "mrbridge summary DIR [options]".
  // description: the paragraph after the usage line; footer: text after the option list.
  CommandLine(std::string command, std::string usage, std::string description, std::string footer = "");

  // An option with a value: names like "--seed" or "-o,--out". The value is handed to apply
  // (after the whole line was read, in table order; the last one counts when an option is given
  // twice). default_text, when not empty, is shown in the help as "[default_text]".
  CommandLine& value(const std::string& names, const std::string& value_name, const std::string& help,
                     std::function<void(const std::string&)> apply, const std::string& default_text = "");
  // A switch: no value; "--name=..." is refused with "option --name takes no value".
  CommandLine& flag(const std::string& names, const std::string& help, std::function<void()> apply);
  // An option that works like value() but is left out of the help (internal plumbing).
  CommandLine& hidden(const std::string& names, const std::string& value_name,
                      std::function<void(const std::string&)> apply);
  // The positional arguments (at most one kind per command): every argument that is not an
  // option, in order, for the command to check. name appears in the help's list.
  CommandLine& positionals(const std::string& name, const std::string& help, std::vector<std::string>* out);
  // An option that may be given more than once: apply gets each value, in the order given.
  // "--name value" takes the next argument as the value whatever it looks like (e.g.
  // "--sbatch-arg --qos=long"), as "--name=value" does.
  CommandLine& repeated(const std::string& names, const std::string& value_name, const std::string& help,
                        std::function<void(const std::string&)> apply);
  // The rows added after this call are listed in the help under their own heading ("Slurm
  // options"), after the rows before it.
  CommandLine& section(const std::string& heading);

  // Parses the arguments after the command's name. Returns false when --help or -h was given
  // (the help is then printed on standard output and the command ends with status 0), true
  // when the command should go on. Throws UsageError for every mistake: "unknown option '--x'",
  // "unexpected argument 'x'", "option --x needs a value", "option --x takes no value", and
  // whatever an apply function throws.
  bool parse(int argc, char** argv);
  // The generated help text.
  std::string help() const;
  const std::string& command() const { return command_; }

 private:
  struct OptionEntry {
    std::string names, value_name, help, default_text;
    bool is_flag = false, is_hidden = false, is_repeated = false;
    std::string section;
    std::function<void(const std::string&)> apply_value;
    std::function<void()> apply_flag;
  };
  std::string command_, usage_, description_, footer_;
  std::vector<OptionEntry> entries_;
  std::string section_;  // heading of the rows being added; empty: "Options"
  std::string positional_name_, positional_help_;
  std::vector<std::string>* positional_out_ = nullptr;
};

// Ends a command's argument checks: exactly one positional argument is wanted.
// what: "input file" / "directory"; returns it or throws UsageError("no <what> given" /
// "only one <what> may be given (got 'a' and 'b')").
std::string single_positional(const std::string& command, const std::vector<std::string>& args,
                              const std::string& what);

}  // namespace mrb
