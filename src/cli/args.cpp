// The argument layer of every runner command: option tables parsed by CLI11 (Debian's
// libcli11-dev), their generated help, and CLI11's errors turned into the runner's usage errors.
#include "cli/args.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <sstream>

namespace mrb {

namespace {

// The help layout: our usage line, then the description, then the option table with each
// option's value name and default, then the footer.
class HelpFormatter : public CLI::Formatter {
 public:
  explicit HelpFormatter(std::string usage) : usage_(std::move(usage)) { column_width(26); }
  std::string make_usage(const CLI::App*, std::string) const override {
    std::string out = "Usage: ";
    for (char c : usage_) {
      out.push_back(c);
      if (c == '\n') out += "       ";
    }
    return out + "\n";
  }
  std::string make_help(const CLI::App* app, std::string name, CLI::AppFormatMode mode) const override {
    std::ostringstream out;
    out << make_usage(app, name);
    if (!app->get_description().empty()) out << "\n" << app->get_description() << "\n";
    out << make_positionals(app);
    // Sections after the first one ("Slurm options") are set off by one blank line, not two.
    std::string groups = make_groups(app, mode);
    for (std::size_t at; (at = groups.find("\n\n\n")) != std::string::npos;) groups.erase(at, 1);
    out << groups;
    std::string text = out.str();
    while (!text.empty() && text.back() == '\n') text.pop_back();
    text += "\n";
    const std::string footer = app->get_footer();
    if (!footer.empty()) text += "\n" + footer + (footer.back() == '\n' ? "" : "\n");
    return text;
  }
  std::string make_option_opts(const CLI::Option* opt) const override { return opt->get_option_text(); }

 private:
  std::string usage_;
};

// The long name of an option ("--out" of "-o,--out"), for messages.
std::string long_name(const std::string& names) {
  // best keeps the first part as a fallback for names without a long form: "-o" alone gives "-o".
  std::string best, cur;
  std::istringstream in(names);
  while (std::getline(in, cur, ',')) {
    if (cur.compare(0, 2, "--") == 0) return cur;
    if (best.empty()) best = cur;
  }
  return best;
}

// Compares whole comma-separated parts, so "--out" is found in "-o,--out" but not in "--output".
bool has_name(const std::string& names, const std::string& name) {
  std::string cur;
  std::istringstream in(names);
  while (std::getline(in, cur, ','))
    if (cur == name) return true;
  return false;
}

}  // namespace

CommandLine::CommandLine(std::string command, std::string usage, std::string description, std::string footer)
    : command_(std::move(command)), usage_(std::move(usage)), description_(std::move(description)),
      footer_(std::move(footer)) {}

CommandLine& CommandLine::value(const std::string& names, const std::string& value_name, const std::string& help,
                                std::function<void(const std::string&)> apply, const std::string& default_text) {
  OptionEntry s;
  s.names = names;
  s.value_name = value_name;
  s.help = help;
  s.default_text = default_text;
  s.section = section_;
  s.apply_value = std::move(apply);
  entries_.push_back(std::move(s));
  return *this;
}

CommandLine& CommandLine::flag(const std::string& names, const std::string& help, std::function<void()> apply) {
  OptionEntry s;
  s.names = names;
  s.help = help;
  s.is_flag = true;
  s.section = section_;
  s.apply_flag = std::move(apply);
  entries_.push_back(std::move(s));
  return *this;
}

CommandLine& CommandLine::hidden(const std::string& names, const std::string& value_name,
                                 std::function<void(const std::string&)> apply) {
  OptionEntry s;
  s.names = names;
  s.value_name = value_name;
  s.is_hidden = true;
  s.apply_value = std::move(apply);
  entries_.push_back(std::move(s));
  return *this;
}

CommandLine& CommandLine::repeated(const std::string& names, const std::string& value_name, const std::string& help,
                                   std::function<void(const std::string&)> apply) {
  OptionEntry s;
  s.names = names;
  s.value_name = value_name;
  s.help = help;
  s.is_repeated = true;
  s.section = section_;
  s.apply_value = std::move(apply);
  entries_.push_back(std::move(s));
  return *this;
}

CommandLine& CommandLine::section(const std::string& heading) {
  section_ = heading;
  return *this;
}

// A non-null out is also what makes help() and parse() declare positionals at all; without it,
// stray arguments are refused. out must outlive parse(), which replaces its contents only after
// the options were applied.
CommandLine& CommandLine::positionals(const std::string& name, const std::string& help,
                                      std::vector<std::string>* out) {
  positional_name_ = name;
  positional_help_ = help;
  positional_out_ = out;
  return *this;
}

namespace {

struct Parsed {
  std::vector<std::string> values;  // per option: the value (last one given)
  std::vector<std::vector<std::string>> lists;  // per repeated option: every value, in order
  std::vector<std::size_t> counts;  // per option: how often it was given
  std::vector<std::string> positional;
};

// The CLI11 application for a table; results go to *p.
template <class OptionList>
std::unique_ptr<CLI::App> make_app(const std::string& command, const std::string& usage, const std::string& description,
                                   const std::string& footer, const OptionList& entries, const std::string& pos_name,
                                   const std::string& pos_help, bool with_positionals, Parsed* p) {
  auto app = std::make_unique<CLI::App>(description, command.empty() ? "mrbridge" : "mrbridge " + command);
  app->formatter(std::make_shared<HelpFormatter>(usage));
  app->footer(footer);
  app->set_help_flag("-h,--help", "show this help and exit");
  app->allow_extras(true);
  p->values.assign(entries.size(), "");
  p->counts.assign(entries.size(), 0);
  p->lists.assign(entries.size(), {});
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& s = entries[i];
    CLI::Option* o = nullptr;
    if (s.is_flag) {
      o = app->add_flag_callback(s.names, [p, i]() { ++p->counts[i]; }, s.help);
      o->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    } else if (s.is_repeated) {
      o = app->add_option_function<std::vector<std::string>>(
          s.names,
          [p, i](const std::vector<std::string>& v) {
            p->lists[i] = v;
            p->counts[i] = v.size();
          },
          s.help);
      o->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
      o->type_name(s.value_name);
      o->option_text(" " + s.value_name);
      o->allow_extra_args(false);
    } else {
      o = app->add_option_function<std::string>(
          s.names,
          [p, i](const std::string& v) {
            p->values[i] = v;
            ++p->counts[i];
          },
          s.help);
      o->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
      o->type_name(s.value_name);
      o->option_text(" " + s.value_name + (s.default_text.empty() ? "" : " [" + s.default_text + "]"));
      o->allow_extra_args(false);
    }
    if (s.is_hidden) o->group("");
    else if (!s.section.empty()) o->group(s.section);
  }
  if (with_positionals) {
    CLI::Option* o = app->add_option(pos_name, p->positional, pos_help);
    o->type_name("");
    o->option_text("");
  }
  return app;
}

}  // namespace

std::string CommandLine::help() const {
  Parsed p;
  auto app = make_app(command_, usage_, description_, footer_, entries_, positional_name_, positional_help_,
                      positional_out_ != nullptr, &p);
  return app->help();
}

bool CommandLine::parse(int argc, char** argv) {
  std::vector<std::string> args;
  // A repeated option's value is the next argument whatever it looks like: "--name value" is
  // handed to CLI11 as "--name=value" (before "--" only).
  bool options_done = false;
  for (int i = 0; i < argc; ++i) {
    const std::string a = argv[i];
    options_done = options_done || a == "--";
    bool joined = false;
    // (An empty value stays a word of its own, which CLI11 takes as the value.)
    if (!options_done && i + 1 < argc && argv[i + 1][0] != '\0' && a.compare(0, 2, "--") == 0)
      for (const OptionEntry& s : entries_)
        if (s.is_repeated && has_name(s.names, a)) {
          args.push_back(a + "=" + argv[++i]);
          joined = true;
          break;
        }
    if (!joined) args.push_back(a);
  }
  // A switch given a value, before "--": CLI11 would read "--flag=0" as "off".
  for (const std::string& a : args) {
    if (a == "--") break;
    const std::size_t eq = a.find('=');
    if (a.compare(0, 2, "--") != 0 || eq == std::string::npos) continue;
    const std::string name = a.substr(0, eq);
    for (const OptionEntry& s : entries_)
      if (s.is_flag && has_name(s.names, name)) throw UsageError(command_, "option " + name + " takes no value");
  }
  Parsed p;
  auto app = make_app(command_, usage_, description_, footer_, entries_, positional_name_, positional_help_,
                      positional_out_ != nullptr, &p);
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    app->parse(reversed);
  } catch (const CLI::CallForHelp&) {
    std::fputs(app->help().c_str(), stdout);
    return false;
  } catch (const CLI::ArgumentMismatch& e) {
    // "<name>: 1 required <TYPE> missing" and the like: the option came without its value.
    const std::string what = e.what();
    for (const OptionEntry& s : entries_) {
      std::string n;
      std::istringstream in(s.names);
      while (std::getline(in, n, ','))
        if (what.compare(0, n.size() + 1, n + ":") == 0)
          throw UsageError(command_, "option " + long_name(s.names) + " needs a value");
    }
    throw UsageError(command_, what);
  } catch (const CLI::ParseError& e) {
    throw UsageError(command_, e.what());
  }
  // What CLI11 did not take: unknown options, and positional arguments of a command that has
  // none. An unknown option's value, if any, went to the positionals; the option is named first.
  // Arguments after "--" are never options, whatever they look like.
  std::vector<std::string> before_dashes;
  for (const std::string& a : args) {
    if (a == "--") break;
    before_dashes.push_back(a);
  }
  for (const std::string& extra : app->remaining()) {
    const bool option_place = std::find(before_dashes.begin(), before_dashes.end(), extra) != before_dashes.end();
    if (extra.size() > 1 && extra[0] == '-' && extra != "--" && option_place)
      throw UsageError(command_, "unknown option '" + extra.substr(0, extra.find('=')) + "'");
  }
  for (const std::string& extra : app->remaining())
    if (extra != "--") throw UsageError(command_, "unexpected argument '" + extra + "'");
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (!p.counts[i]) continue;
    if (entries_[i].is_flag) entries_[i].apply_flag();
    else if (entries_[i].is_repeated)
      for (const std::string& v : p.lists[i]) entries_[i].apply_value(v);
    else entries_[i].apply_value(p.values[i]);
  }
  if (positional_out_) *positional_out_ = p.positional;
  return true;
}

std::string single_positional(const std::string& command, const std::vector<std::string>& args,
                              const std::string& what) {
  if (args.empty()) throw UsageError(command, "no " + what + " given");
  if (args.size() > 1)
    throw UsageError(command, "only one " + what + " may be given (got '" + args[0] + "' and '" + args[1] + "')");
  return args[0];
}

}  // namespace mrb
