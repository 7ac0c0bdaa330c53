// The runner's command line: help texts, usage errors (exit 64 with a message and a hint to
// --help) and number parsing.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/args.h"
#include "cli/commands.h"
#include "cli/options.h"
#include "posterior/results.h"
#include "support/cli_test_util.h"

namespace {

using clit::contains;
using clit::q;
using clit::runner;

// The three spellings must each exit 0 and print the top-level help on standard output. The words
// are searched as plain substrings, so the help's layout and wording can change freely as long as
// these names stay in it.
TEST(Help, TopLevelExplainsEveryCommandStatusAndFiles) {
  for (const char* form : {"--help", "-h", "help"}) {
    SCOPED_TRACE(form);
    mrbt::CommandResult r = mrbt::run_command(runner() + " " + form);
    EXPECT_EQ(r.exit_status, 0);
    for (const char* word : {"run", "simulate", "demo", "summary", "report", "--chains", "--seed",
                             "--dir", "--log", "scalars", "data", "Exit status", "64", "Epara",
                             "ELamb", "Emu", "ESIG", "EY/"})
      EXPECT_TRUE(contains(r.out, word)) << word;
  }
}

// Asking for help wins over the checks on the rest of the line: "run --help" exits 0 though it
// names no input file, while plain "run" is a usage error in the table further down. The last row
// shows that an option parsed before --help does not get in its way.
TEST(Help, EachCommandHasItsOwn) {
  struct Case {
    std::string args;
    std::vector<std::string> words;
  };
  // The bracketed values are matched together with their brackets, so changing one of those
  // numbers in the simulate help means changing it here as well.
  std::vector<Case> cases = {
      {"run --help", {"--seed", "--dir", "--log", "--chains", "scalars", "data", "Exit status", "64"}},
      {"help run", {"--seed", "--dir", "--log"}},
      {"simulate --help",
       {"--out", "--subjects", "--occasions", "--steps", "--resolutions", "--iterations",
        "--burn-in", "--seed", "[20]", "[6]", "[4]", "[2]", "[1000]", "[500]", "truth"}},
      {"demo --help", {"--dir", "console.log", "5%-95%"}},
      // Every command's option list is generated from its table, each option with its value.
      {"summary --help", {"Usage: mrbridge summary DIR", "--resolution r", "counted from 1", "Exit status", "64"}},
      {"report --help", {"--input FILE.mat", "--resolution r", "--params a,b,c", "verdict", "64"}},
      {"export --help", {"--format csv|netcdf [csv]", "--resolution r", "posterior::as_draws_df", "group=\"posterior\""}},
      {"help export", {"--format"}},
      {"run --chains 2 --help", {"--chains K", "--jobs J", "base seed", "chains.json"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    mrbt::CommandResult r = mrbt::run_command(runner() + " " + c.args);
    EXPECT_EQ(r.exit_status, 0);
    // Help that was asked for is ordinary output and goes to standard output alone. Only usage
    // errors write to standard error.
    EXPECT_TRUE(r.err.empty()) << r.err;
    for (const std::string& w : c.words) EXPECT_TRUE(contains(r.out, w)) << w;
  }
}

TEST(Help, VersionLine) {
  mrbt::CommandResult r = mrbt::run_command(runner() + " --version");
  EXPECT_EQ(r.exit_status, 0);
  // The whole output is compared, so an extra line or a missing newline fails. The version comes
  // from the library linked into this test, which keeps a version number out of the test itself.
  EXPECT_EQ(r.out, std::string("mrbridge ") + mrb::runner_version() + "\n");
}

// Every usage error exits 64, names the problem on standard error and points to the right
// --help; nothing is written to standard output.
TEST(UsageErrors, Table) {
  // One directory and one input file serve all the cases. That works because a refused command
  // must leave the directory as it was, which the snapshot after the loop confirms.
  clit::TempDir dir("usage");
  std::string in = clit::write_input(dir.path);
  struct Case {
    std::string args;
    // A fragment of the first line of standard error, not the whole message. Once one row has
    // checked the full range text for --seed, the next ones need only the part that differs, such
    // as "got '2.5'".
    std::string message;
    std::string hint;  // the command named in "Try 'mrbridge <cmd> --help'"
  };
  // Rows come in near pairs that pin down the limits. Seeds 0 and 100001 sit just outside 1 to
  // 100000, and 10 iterations with a burn-in of 10 leave no draw to store. An empty word after
  // --seed counts as a value and is refused as a number, whereas "--sampler=" counts as having no
  // value. The --progress-fd row relies on descriptor 987 not being open in the child process.
  std::vector<Case> cases = {
      {"", "no command given", "mrbridge"},
      {"frobnicate", "unknown command 'frobnicate'", "mrbridge"},
      {"--frobnicate", "unknown option '--frobnicate'", "mrbridge"},
      {"help frobnicate", "unknown command 'frobnicate'", "mrbridge"},
      {"run", "no input file given", "mrbridge run"},
      {"run " + q(in) + " " + q(in), "only one input file", "mrbridge run"},
      {"run " + q(in) + " --seed", "option --seed needs a value", "mrbridge run"},
      {"run " + q(in) + " --seed 0", "--seed needs a whole number from 1 to 100000, got '0'", "mrbridge run"},
      {"run " + q(in) + " --seed 100001", "got '100001'", "mrbridge run"},
      {"run " + q(in) + " --seed 2.5", "got '2.5'", "mrbridge run"},
      {"run " + q(in) + " --seed=abc", "got 'abc'", "mrbridge run"},
      {"run " + q(in) + " --seed ''", "got ''", "mrbridge run"},
      {"run " + q(in) + " --seeds 3", "unknown option '--seeds'", "mrbridge run"},
      {"run " + q(in) + " --dir", "option --dir needs a value", "mrbridge run"},
      {"run " + q(in) + " --log", "option --log needs a value", "mrbridge run"},
      {"run " + q(in) + " --progress-fd 987", "--progress-fd 987: that descriptor is not open", "mrbridge run"},
      {"run " + q(dir.path + "/missing.mat"), "cannot open input file", "mrbridge run"},
      {"run " + q(dir.path), "is a directory", "mrbridge run"},
      {"simulate", "option --out FILE.mat is required", "mrbridge simulate"},
      {"simulate --out x.mat --subjects 0", "--subjects needs a whole number from 1 to 100000", "mrbridge simulate"},
      {"simulate --out x.mat --occasions 1", "--occasions needs a whole number from 2", "mrbridge simulate"},
      {"simulate --out x.mat --iterations 10 --burn-in 10", "at least one draw must be stored", "mrbridge simulate"},
      {"simulate --out x.mat --format 6", "--format needs 5, 7 or 7.3, got '6'", "mrbridge simulate"},
      {"simulate --out x.mat extra", "unexpected argument 'extra'", "mrbridge simulate"},
      {"simulate --out " + q(dir.path + "/no/such/dir/x.mat"), "cannot create", "mrbridge simulate"},
      {"demo --dir", "option --dir needs a value", "mrbridge demo"},
      {"demo --bogus", "unknown option '--bogus'", "mrbridge demo"},
      {"demo --seed=abc", "--seed needs a whole number from 1 to 100000, got 'abc'", "mrbridge demo"},
      {"demo --sampler fast", "--sampler needs 'standard' or 'efficient', got 'fast'", "mrbridge demo"},
      {"simulate --out x.mat --pooled-design=1", "option --pooled-design takes no value", "mrbridge simulate"},
      {"simulate -- --out x.mat", "unexpected argument '--out'", "mrbridge simulate"},
      {"run " + q(in) + " --jobs 2", "--jobs needs --chains", "mrbridge run"},
      {"run " + q(in) + " --chains 2 --dir", "option --dir needs a value", "mrbridge run"},
      {"run " + q(in) + " --chains=0 --dir d", "--chains needs a whole number from 1 to 10000, got '0'", "mrbridge run"},
      // The sampler is named exactly, in a single run, in chains and in a calibration study.
      {"run " + q(in) + " --sampler fast", "--sampler needs 'standard' or 'efficient', got 'fast'", "mrbridge run"},
      {"run " + q(in) + " --sampler", "option --sampler needs a value", "mrbridge run"},
      {"run " + q(in) + " --sampler=", "option --sampler needs a value", "mrbridge run"},
      {"run " + q(in) + " --chains 2 --sampler Efficient --dir d", "got 'Efficient'", "mrbridge run"},
      {"sbc --sampler fast", "--sampler needs 'standard' or 'efficient', got 'fast'", "mrbridge sbc"},
      {"sbc --sampler", "option --sampler needs a value", "mrbridge sbc"},
      // The same mistakes give the same status in the commands that read run directories.
      {"summary", "no directory given", "mrbridge summary"},
      {"report", "no directory given", "mrbridge report"},
      {"export", "no directory given", "mrbridge export"},
      {"summary " + q(dir.path + "/none"), "is not a directory: it does not exist", "mrbridge summary"},
      {"report " + q(dir.path + "/none"), "is not a directory: it does not exist", "mrbridge report"},
      {"export -- " + q(dir.path + "/none"), "is not a directory: it does not exist", "mrbridge export"},
      {"summary " + q(in), "is not a directory", "mrbridge summary"},
      {"summary " + q(dir.path) + " " + q(dir.path), "only one directory may be given", "mrbridge summary"},
      {"summary " + q(dir.path) + " --resolution=x", "--resolution needs a whole number from 1", "mrbridge summary"},
      {"report " + q(dir.path) + " --params", "option --params needs a value", "mrbridge report"},
      {"report " + q(dir.path) + " --params ,", "--params needs at least one parameter name", "mrbridge report"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    // Running inside the temporary directory makes relative names in the table, such as x.mat or
    // d, resolve there, so a file created by mistake shows up in the final snapshot. With "&&" the
    // runner is not started if the cd fails.
    mrbt::CommandResult r = mrbt::run_command("cd " + q(dir.path) + " && " + runner() + " " + c.args);
    EXPECT_EQ(r.exit_status, 64);
    // Checked apart from the status so that a runner killed by a signal is reported as such.
    EXPECT_EQ(r.signal, 0);
    EXPECT_TRUE(r.out.empty()) << r.out;
    // rfind with start position 0 can match only at the very beginning, so this is a starts-with
    // test.
    EXPECT_EQ(r.err.rfind("mrbridge: ", 0), 0u) << r.err;
    // Cutting at the first newline makes sure the message itself holds the text, and not the hint
    // below it. If there is no newline, find returns npos and the whole text is searched.
    EXPECT_TRUE(contains(r.err.substr(0, r.err.find('\n')), c.message)) << r.err;
    EXPECT_TRUE(contains(r.err, "Try '" + c.hint + " --help' for more information.\n")) << r.err;
    // One line of message, one line of hint.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
  }
  // No failed command left anything behind but the input file.
  EXPECT_EQ(clit::snapshot(dir.path).size(), 1u);
}

TEST(ParseLong, AcceptsOnlyWholeNumbersInRange) {
  struct Case {
    const char* text;
    bool ok;
    // Compared only when ok is true; refused rows carry a 0 that is never read.
    long value;
  };
  // Leading zeros are accepted, but the leading space and plus sign that strtol would let through
  // are refused, and so is trailing text as in "5 " or "1e3". The last row has 23 digits, more
  // than a 64-bit long can hold, and must be refused rather than clamped.
  std::vector<Case> cases = {{"1", true, 1},          {"100000", true, 100000}, {"-3", true, -3},
                             {"007", true, 7},        {"0", false, 0},          {"100001", false, 0},
                             {"-", false, 0},         {"1e3", false, 0},        {" 5", false, 0},
                             {"5 ", false, 0},        {"+5", false, 0},         {"0x10", false, 0},
                             {"99999999999999999999999", false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    if (c.ok) {
      // The lower bound differs between the two branches. Here it is -5, so that "-3" is in range,
      // and 100000 shows that the upper bound is inclusive.
      EXPECT_EQ(mrb::parse_long("run", "--n", c.text, -5, 100000), c.value);
    } else {
      // With a lower bound of 1, "0" is refused for its range alone, although it is a well-formed
      // number.
      EXPECT_THROW(mrb::parse_long("run", "--n", c.text, 1, 100000), mrb::UsageError);
    }
  }
}

// The option table's parsing: "--name=value" and "--name value", positionals mixed with options,
// "--" ending the options, a switch refusing a value, and a repeated option whose values are
// taken as they come (even when they start with '-') in the order given.
TEST(CommandLine, InlineValuesPositionalsDoubleDashAndRepeatedValues) {
  // Collects what the callbacks receive, so a test can compare the fields after parsing. Each
  // parse gets a fresh object, because the lists are appended to.
  struct Parsed {
    std::string seed, dir;
    bool quiet = false;
    std::vector<std::string> extra, positional;
  };
  // The words are taken by value because argv needs writable characters. The option callbacks hold
  // the pointer p, so the Parsed object must outlive the call.
  auto parse = [](std::vector<std::string> words, Parsed* p) {
    mrb::CommandLine cl("run", "mrbridge run IN", "");
    cl.value("--seed", "N", "seed", [p](const std::string& v) { p->seed = v; });
    cl.value("--dir", "DIR", "dir", [p](const std::string& v) { p->dir = v; });
    cl.flag("--quiet", "quiet", [p]() { p->quiet = true; });
    cl.repeated("--extra", "ARG", "extra", [p](const std::string& v) { p->extra.push_back(v); });
    cl.positionals("IN", "input", &p->positional);
    // These pointers lead into the strings of words, which must not be resized or changed until
    // parse returns. The list starts at the first argument, with no program or command name in
    // front.
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    return cl.parse(static_cast<int>(argv.size()), argv.data());
  };
  Parsed p;
  // "--seed=5" is split at the equals sign, while the first --extra takes the next word whole, so
  // "--qos=low" becomes its value and not an unknown option. The word "--" is dropped, and
  // "--odd.mat" after it is kept as an input.
  ASSERT_TRUE(parse({"in.mat", "--seed=5", "--extra", "--qos=low", "--dir", "d", "--extra=-x", "--quiet", "--",
                     "--odd.mat"},
                    &p));
  EXPECT_EQ(p.seed, "5");
  EXPECT_EQ(p.dir, "d");
  EXPECT_TRUE(p.quiet);
  EXPECT_EQ(p.extra, (std::vector<std::string>{"--qos=low", "-x"}));
  EXPECT_EQ(p.positional, (std::vector<std::string>{"in.mat", "--odd.mat"}));
  // After "--" a repeated option's name is a positional like any other word.
  Parsed after;
  ASSERT_TRUE(parse({"--", "--extra", "x"}, &after));
  EXPECT_TRUE(after.extra.empty());
  EXPECT_EQ(after.positional, (std::vector<std::string>{"--extra", "x"}));
  // Unlike the table of runner calls, these messages are compared in full.
  const struct {
    std::vector<std::string> words;
    std::string message;
  } refused[] = {{{"--quiet=1"}, "option --quiet takes no value"},
                 {{"--seed"}, "option --seed needs a value"},
                 {{"--extra"}, "option --extra needs a value"},
                 {{"--bogus", "x"}, "unknown option '--bogus'"}};
  for (const auto& c : refused) {
    // Inside this loop q is the result object and hides the quoting helper of the same name.
    Parsed q;
    try {
      parse(c.words, &q);
      // Reached only if parse returned without throwing. It records the failure and lets the
      // remaining cases run.
      ADD_FAILURE() << c.message << ": not refused";
    } catch (const mrb::UsageError& e) {
      // The exception carries the bare message and the command name separately, without the
      // "mrbridge: " prefix and the hint line seen on the runner's standard error.
      EXPECT_EQ(std::string(e.what()), c.message);
      EXPECT_EQ(e.command(), "run");
    }
  }
}

// Rows after section() are listed under their own heading, after the others.
TEST(CommandLine, SectionHeadsTheRowsAfterIt) {
  mrb::CommandLine cl("sbc", "mrbridge sbc", "");
  // The callbacks do nothing because this test only prints the help and never parses.
  cl.value("--dir", "DIR", "study directory", [](const std::string&) {});
  cl.section("Slurm options");
  cl.flag("--slurm", "submit to Slurm", []() {});
  const std::string help = cl.help();
  // The search is case-sensitive, so "Options:" cannot match inside "Slurm options:" and the two
  // positions belong to different headings.
  const std::size_t options = help.find("Options:"), slurm = help.find("Slurm options:");
  ASSERT_NE(options, std::string::npos) << help;
  // npos is the largest size_t, so a missing heading would satisfy the comparison that expects
  // --dir before it. Stopping here prevents that.
  ASSERT_NE(slurm, std::string::npos) << help;
  EXPECT_LT(options, help.find("--dir")) << help;
  EXPECT_LT(help.find("--dir"), slurm) << help;
  EXPECT_LT(slurm, help.find("--slurm ")) << help;
}

TEST(MakeDirectories, CreatesParentsAndRefusesFiles) {
  clit::TempDir dir("mkdirs");
  // The result is an error text, and an empty string means success.
  EXPECT_EQ(mrb::make_directories(dir.path + "/a/b/c"), "");
  EXPECT_TRUE(mrb::is_directory(dir.path + "/a/b/c"));
  EXPECT_EQ(mrb::make_directories(dir.path + "/a/b/c/"), "");  // existing, trailing slash
  // An empty plain file is put where the next call needs a parent directory.
  std::FILE* f = std::fopen((dir.path + "/file").c_str(), "w");
  std::fclose(f);
  EXPECT_TRUE(contains(mrb::make_directories(dir.path + "/file/sub"), "not a directory"));
}

}  // namespace
