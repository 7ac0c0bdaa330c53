// The report of real chains rendered in headless Chromium: the page loads without errors and
// shows its tables and every promised figure; a screenshot is left in the build directory.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "posterior/summary.h"
#include "support/cli_test_util.h"
#include "support/test_support.h"

namespace {

// Single quotes make the shell pass spaces and most special characters through literally; the text
// itself must hold no single quote, which would end the quoting early.
std::string q(const std::string& s) { return "'" + s + "'"; }

// Searches PATH in order, so an earlier directory wins over a later one, and within one directory
// "chromium" wins over "chromium-browser". An empty result means neither was found, and the caller
// skips its test on it.
std::string find_chromium() {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "/usr/bin:/bin");
  std::string d;
  while (std::getline(dirs, d, ':'))
    for (const char* name : {"chromium", "chromium-browser"}) {
      const std::string p = d + "/" + name;
      if (access(p.c_str(), X_OK) == 0) return p;
    }
  return "";
}

// The search resumes one character after each match, so overlapping matches count too: "aa" occurs
// twice in "aaa".
std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// Headless Chromium on a local file with a fresh profile, no network services.
mrbt::CommandResult chromium(const std::string& exe, const std::string& extra, const std::string& page) {
  // The directory object has to stay in scope until the browser has exited; the return statement
  // below finishes the command before locals are destroyed.
  const clit::TempDir profile_dir("chromium-profile");
  const std::string& profile = profile_dir.path;
  // A browser that hangs is stopped after 120 seconds, and timeout then exits with a nonzero
  // status, so the caller's exit check fails instead of the test blocking.
  std::string cmd = "timeout 120 " + q(exe) +
                    " --headless --disable-gpu --no-first-run --disable-background-networking"
                    " --disable-component-update --disable-sync --user-data-dir=" + q(profile);
  if (geteuid() == 0) cmd += " --no-sandbox";  // Chromium refuses root without it
  return mrbt::run_command(cmd + " " + extra + " " + q("file://" + page));
}

TEST(ReportBrowser, RealChainsRenderWithAllFigures) {
  const std::string exe = find_chromium();
  if (exe.empty()) GTEST_SKIP() << "chromium is not installed (Debian package 'chromium'); the page is not rendered";
  const clit::TempDir tmp("reportbrowser");
  const std::string& base = tmp.path;
  const std::string input = base + "/in.mat", d = base + "/run";
  const std::string runner = q(mrbt::runner_path());
  mrbt::CommandResult sim = mrbt::run_command(runner + " simulate --out " + q(input) +
                                              " --subjects 3 --occasions 4 --steps 2 --resolutions 2"
                                              " --iterations 160 --burn-in 80 --seed 4");
  // Each step reads what the one before it wrote (simulate, run, report), so a failure ends the
  // test here with that command's stderr.
  ASSERT_EQ(sim.exit_status, 0) << sim.err;
  mrbt::CommandResult run = mrbt::run_command(runner + " run " + q(input) + " --chains 2 --seed 21 --dir " + q(d));
  ASSERT_EQ(run.exit_status, 0) << run.err;
  mrbt::CommandResult rep = mrbt::run_command(runner + " report " + q(d));
  ASSERT_EQ(rep.exit_status, 0) << rep.err;
  const std::string page = d + "/report.html";
  const std::string html = mrbt::read_file(page);
  // The observations came from the input recorded in chains.json.
  EXPECT_EQ(html.find("Observations are not shown"), std::string::npos);
  EXPECT_GT(count(html, "<circle class=\"obs\""), 0u);  // the observations in the path plots

  // The rendered DOM comes back on stdout and the browser's log on stderr. Without the logging
  // switch, page console messages would not reach stderr and the checks on it would prove nothing.
  mrbt::CommandResult dom = chromium(exe, "--enable-logging=stderr --v=0 --dump-dom", page);
  ASSERT_EQ(dom.exit_status, 0) << dom.err;
  // No script errors or console messages from the page (it has no scripts at all).
  EXPECT_EQ(dom.err.find("Uncaught"), std::string::npos) << dom.err;
  EXPECT_EQ(dom.err.find("CONSOLE("), std::string::npos) << dom.err;
  const std::string& shown = dom.out;
  EXPECT_EQ(count(shown, "<table class=\"summary\">"), 1u);
  EXPECT_EQ(count(shown, "<table class=\"resolutions\">"), 1u);
  EXPECT_NE(shown.find(">sigma2</td>"), std::string::npos);
  // The closing quote in the searched id makes the match exact, so a parameter whose name merely
  // begins the same is not counted.
  for (int p : mrb::key_parameters())
    for (const char* kind : {"trace-", "rank-", "density-"})
      EXPECT_EQ(count(shown, std::string("id=\"") + kind + mrb::para_name(p) + "\""), 1u) << kind << p;
  // One path plot for each of the 3 simulated subjects, with ids counted from 0.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(count(shown, "id=\"path-" + std::to_string(i) + "\""), 1u) << i;
  for (const char* id : {"acceptance-blocks", "acceptance-paths", "acceptance-cr"})
    EXPECT_EQ(count(shown, std::string("id=\"") + id + "\""), 1u) << id;

  const std::string shot = std::string(MRBRIDGE_BINARY_DIR) + "/report-screenshot.png";
  // The build directory outlives the test, so a picture from an earlier run would satisfy the
  // existence check below. The result is ignored because there may be no old file.
  std::remove(shot.c_str());
  mrbt::CommandResult png = chromium(exe, "--screenshot=" + q(shot) + " --window-size=1200,3000", page);
  EXPECT_EQ(png.exit_status, 0) << png.err;
  EXPECT_TRUE(mrbt::file_exists(shot)) << png.err;
  const std::string bytes = mrbt::read_file(shot);
  // The first eight bytes are the PNG signature. An empty file gives an empty substring, which
  // fails the comparison rather than throwing.
  EXPECT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
}

TEST(ReportInput, ObservationsFromTheOptionOrAnUnchangedRecordedInput) {
  const clit::TempDir tmp("reportinput");
  const std::string& base = tmp.path;
  const std::string input = base + "/in.mat", d = base + "/run";
  const std::string runner = q(mrbt::runner_path());
  ASSERT_EQ(mrbt::run_command(runner + " simulate --out " + q(input) +
                              " --subjects 2 --occasions 3 --steps 2 --resolutions 2 --iterations 60 --burn-in 30")
                .exit_status,
            0);
  ASSERT_EQ(mrbt::run_command(runner + " run " + q(input) + " --chains 1 --seed 2 --dir " + q(d)).exit_status, 0);
  // A single run directory names its input in its run record; without the record the
  // observations come only with --input.
  const std::string one = d + "/chain-1";
  ASSERT_EQ(mrbt::run_command(runner + " report " + q(one)).exit_status, 0);
  EXPECT_EQ(mrbt::read_file(one + "/report.html").find("no input file recorded"), std::string::npos);
  ASSERT_EQ(std::remove((one + "/run.json").c_str()), 0);
  ASSERT_EQ(mrbt::run_command(runner + " report " + q(one)).exit_status, 0);
  EXPECT_NE(mrbt::read_file(one + "/report.html").find("no input file recorded (give --input FILE.mat)"),
            std::string::npos);
  ASSERT_EQ(mrbt::run_command(runner + " report " + q(one) + " --input " + q(input)).exit_status, 0);
  std::string html = mrbt::read_file(one + "/report.html");
  EXPECT_EQ(html.find("Observations are not shown"), std::string::npos);
  EXPECT_EQ(count(html, "id=\"path-1\""), 1u);  // two subjects, told apart by the input's grid
  // An input that changed since the run is not used.
  std::string rec = mrbt::read_file(d + "/chains.json");
  // The searched text, from the key's opening quote to the value's opening quote, is 17 characters
  // long, so this is the index of the first digit of the hash.
  const std::size_t at = rec.find("\"input_sha256\": \"") + 17;
  // Swapping to '1' only when the digit is '0' guarantees a different digit. The input file stays
  // as it was; altering its recorded hash has the same effect as a changed input.
  rec[at] = rec[at] == '0' ? '1' : '0';
  // The temporary stream closes at the end of this statement, so the edited record is on disk
  // before the report command reads it.
  std::ofstream(d + "/chains.json", std::ios::binary) << rec;
  ASSERT_EQ(mrbt::run_command(runner + " report " + q(d)).exit_status, 0);
  html = mrbt::read_file(d + "/report.html");
  EXPECT_NE(html.find("has changed since the run (its SHA-256 differs from chains.json)"), std::string::npos);
  EXPECT_EQ(count(html, "<circle class=\"obs\""), 0u);
}

}  // namespace
