// Tests of the HTML report on hand-made run directories: escaping, figures present, the notes
// shown when observations or the path layout are not available.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <regex>
#include <sstream>

#include "base/error.h"
#include "cli/commands.h"
#include "cli/options.h"
#include "posterior/report.h"
#include "posterior/report/plot_kit.h"
#include "summary_fixture.h"
#include "support/cli_test_util.h"
#include "support/test_support.h"

namespace {

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

TEST(ReportHtml, EscapesEverySpecialCharacter) {
  EXPECT_EQ(mrb::html_escape("a<b>&\"c'd"), "a&lt;b&gt;&amp;&quot;c&#39;d");
  EXPECT_EQ(mrb::html_escape("plain text 1.5"), "plain text 1.5");
  EXPECT_EQ(mrb::html_escape("&amp;"), "&amp;amp;");
}

TEST(ReportHtml, GridTimesHalveEveryStep) {
  mrb::ObservedData obs;
  obs.dt = {{0.5, 1.0}};
  EXPECT_EQ(mrb::grid_times(obs, 0, 0), (std::vector<double>{0.0, 0.5, 1.5}));
  EXPECT_EQ(mrb::grid_times(obs, 0, 1), (std::vector<double>{0.0, 0.25, 0.5, 1.0, 1.5}));
  EXPECT_EQ(mrb::grid_times(obs, 0, 2).size(), 9u);
  EXPECT_DOUBLE_EQ(mrb::grid_times(obs, 0, 2).back(), 1.5);
}

class ReportDir : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = mrbt::make_temp_dir("report");
    mrbt::ChainFiles f;
    f.nsave = 60;
    f.path_values = 12;
    f.make(dir + "/chain-1", 1);
    f.make(dir + "/chain-2", 2);
    mrb::ChainsRecord rec = mrbt::record(2, {"ok", "ok"});
    rec.input = dir + "/missing <input>.mat";
    rec.chains[0].message = "<script>alert('x')</script> & more";
    mrb::write_chains_record(dir + "/chains.json", rec);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::string dir;
};

TEST_F(ReportDir, PageHasTablesAndEveryFigureAndEscapesText) {
  mrb::SummarySource src = mrb::load_summary_source(dir);
  mrb::ObservedData obs = mrb::read_observed_data(dir + "/missing <input>.mat", "");
  EXPECT_FALSE(obs.available);
  EXPECT_NE(obs.why_not.find("missing <input>.mat"), std::string::npos) << obs.why_not;
  const std::string page = mrb::render_report(src, obs, 1);
  // Tables: summary with one row per parameter (43 + 3 + 1 + 3), resolutions, acceptance.
  EXPECT_EQ(count(page, "<table class=\"summary\">"), 1u);
  EXPECT_EQ(count(page, "<table class=\"resolutions\">"), 1u);
  EXPECT_EQ(count(page, "<td class=\"name\">rate1.intercept</td>"), 3u);  // summary, resolutions, grid change
  const std::size_t a = page.find("<table class=\"summary\">");
  const std::string summary = page.substr(a, page.find("</table>", a) - a);
  EXPECT_EQ(count(summary, "<tr>"), 1u + 50u);  // the header and one row per parameter
  // One trace, rank and density plot per key parameter, one acceptance chart per kind.
  for (const char* kind : {"trace-", "rank-", "density-"})
    for (const char* p : {"sigma2", "rate1.intercept", "target1.intercept", "exponent1.intercept", "rate2.intercept",
                          "target2.intercept", "exponent2.intercept"})
      EXPECT_EQ(count(page, std::string("id=\"") + kind + p + "\""), 1u) << kind << p;
  for (const char* id : {"acceptance-blocks", "acceptance-paths", "acceptance-cr"})
    EXPECT_EQ(count(page, std::string("id=\"") + id + "\""), 1u) << id;
  // Without the input the path store is one series, and the page says why.
  EXPECT_EQ(count(page, "id=\"path-0\""), 1u);
  EXPECT_EQ(count(page, "id=\"path-1\""), 0u);
  EXPECT_NE(page.find("Observations are not shown"), std::string::npos);
  EXPECT_NE(page.find("subjects cannot be told apart"), std::string::npos);
  // Self-contained and safe: no script, no external reference, the message escaped.
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_NE(page.find("&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt; &amp; more"), std::string::npos);
  EXPECT_NE(page.find("missing &lt;input&gt;.mat"), std::string::npos);
  EXPECT_FALSE(std::regex_search(page, std::regex("(src|href)=\"(https?:)?//")));
  EXPECT_EQ(page.find("<link"), std::string::npos);
  // Acceptance from the files: 2 chains x 5 x 500 cycles per block.
  EXPECT_NE(page.find("600 / 5000 (12.0%)"), std::string::npos);
  EXPECT_NE(page.find("60 / 240 (25.0%)"), std::string::npos);
}

TEST_F(ReportDir, CommandWritesThePageAndRefusesBadArguments) {
  std::string d = dir;
  char* argv[] = {d.data()};
  testing::internal::CaptureStdout();
  EXPECT_EQ(mrb::cmd_report(1, argv), 0);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("report.html"), std::string::npos);
  EXPECT_TRUE(mrbt::file_exists(dir + "/report.html"));
  // The recorded input is missing: the page says so instead of failing.
  EXPECT_NE(mrbt::read_file(dir + "/report.html").find("Observations are not shown"), std::string::npos);

  std::string opt = "--resolution", bad = "5";
  char* argv2[] = {d.data(), opt.data(), bad.data()};
  testing::internal::CaptureStderr();
  EXPECT_EQ(mrb::cmd_report(3, argv2), 64);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("resolution 5 is not in"), std::string::npos);
  std::string none = dir + "/nothing";
  char* argv3[] = {none.data()};
  testing::internal::CaptureStderr();
  EXPECT_EQ(mrb::cmd_report(1, argv3), 64);  // a usage error, as in every command
  EXPECT_NE(testing::internal::GetCapturedStderr().find("not a directory: it does not exist"), std::string::npos);
}

}  // namespace

namespace {

std::string svg_of(const std::string& page, const std::string& id) {
  const std::size_t a = page.find("id=\"" + id + "\"");
  if (a == std::string::npos) return "";
  return page.substr(a, page.find("</svg>", a) - a);
}

// The verdict at the top, the forest plot, plots of the chosen parameters, rank plots only with
// two or more chains, and the run record's status.
TEST(ReportJudges, VerdictForestParamsRanksAndStatus) {
  clit::TempDir tmp("reportjudge");
  const std::string& dir = tmp.path;
  mrbt::ChainFiles f;
  f.nres = 1;
  f.nsave = 60;  // 2 x 60 draws: bulk ESS far below 400
  mkdir((dir + "/few").c_str(), 0755);
  mkdir((dir + "/many").c_str(), 0755);
  f.make(dir + "/few/chain-1", 1);
  f.make(dir + "/few/chain-2", 2);
  mrb::SummarySource few = mrb::load_summary_source(dir + "/few");
  std::string page = mrb::render_report(few, mrb::ObservedData(), 0);
  const std::size_t verdict = page.find("<div id=\"verdict\" class=\"verdict bad\">");
  ASSERT_NE(verdict, std::string::npos);
  EXPECT_LT(verdict, page.find("<h2"));  // above every section
  EXPECT_NE(page.find("Not converged at resolution 1"), std::string::npos);
  EXPECT_NE(page.find("lowest bulk ESS"), std::string::npos);
  // The forest plot names every parameter that varies (49 of the 50; para 2 is fixed).
  const std::string forest = page.substr(page.find("<h2 id=\"forest\""), page.find("<h2 id=\"summary\"") - page.find("<h2 id=\"forest\""));
  ASSERT_NE(forest.find("<svg "), std::string::npos);
  EXPECT_NE(forest.find(">rate1.intercept</text>"), std::string::npos);
  EXPECT_NE(forest.find(">SIG[3]</text>"), std::string::npos);
  EXPECT_EQ(forest.find(">rate1.x0</text>"), std::string::npos);  // fixed at 0.5
  EXPECT_EQ(count(page, "id=\"rank-sigma2\""), 1u);
  // Named blocks in the acceptance table.
  EXPECT_NE(page.find("<th>sigma2+targets</th>"), std::string::npos);

  // Chosen parameters; a name that is not one is refused.
  mrb::ReportOptions opt;
  opt.params = {"mu[2]", "SIG[1]"};
  page = mrb::render_report(few, mrb::ObservedData(), 0, opt);
  EXPECT_EQ(count(page, "id=\"trace-mu[2]\""), 1u);
  EXPECT_EQ(count(page, "id=\"density-SIG[1]\""), 1u);
  EXPECT_EQ(count(page, "id=\"trace-sigma2\""), 0u);
  opt.params = {"sigma3"};
  try {
    mrb::render_report(few, mrb::ObservedData(), 0, opt);
    ADD_FAILURE() << "no error";
  } catch (const mrb::UsageError& e) {
    EXPECT_NE(std::string(e.what()).find("--params: 'sigma3' is not a parameter of"), std::string::npos) << e.what();
  }
  mrbt::CommandResult bad = mrbt::run_command(clit::runner() + " report " + clit::q(dir + "/few") + " --params=sigma3");
  EXPECT_EQ(bad.exit_status, 64);

  // One chain: no rank plots, and the page says why.
  page = mrb::render_report(mrb::load_summary_source(dir + "/few/chain-1"), mrb::ObservedData(), 0);
  EXPECT_EQ(page.find("id=\"rank-"), std::string::npos);
  EXPECT_NE(page.find("they need 2 or more"), std::string::npos);

  // Many independent draws converge; an unfinished run says so in the verdict.
  f.nsave = 3000;
  f.make(dir + "/many/chain-1", 3);
  f.make(dir + "/many/chain-2", 4);
  page = mrb::render_report(mrb::load_summary_source(dir + "/many"), mrb::ObservedData(), 0);
  EXPECT_NE(page.find("<div id=\"verdict\" class=\"verdict ok\"><p class=\"big\">Converged at resolution 1"),
            std::string::npos);
  mrbt::write_run_record(dir + "/many/chain-2", "stopped", 10);
  page = mrb::render_report(mrb::load_summary_source(dir + "/many"), mrb::ObservedData(), 0);
  EXPECT_NE(page.find("class=\"verdict bad\"><p class=\"big\">Run INCOMPLETE. Converged"), std::string::npos);
  EXPECT_NE(page.find("chain 2: INCOMPLETE: stopped (exit status 3)"), std::string::npos);
}

// Every point of a trace lies strictly inside its frame (the axes are padded).
TEST(ReportJudges, PointsNeverOnTheFrame) {
  clit::TempDir tmp("reportpad");
  mrbt::ChainFiles f;
  f.nsave = 50;
  f.make(tmp.path + "/chain-1", 5);
  const std::string page = mrb::render_report(mrb::load_summary_source(tmp.path), mrb::ObservedData(), 1);
  const std::string svg = svg_of(page, "trace-sigma2");
  const std::size_t at = svg.find("points=\"");
  ASSERT_NE(at, std::string::npos);
  std::istringstream pts(svg.substr(at + 8, svg.find('"', at + 8) - at - 8));
  std::string xy;
  int n = 0;
  double top = 1e9, bottom = -1e9;
  while (pts >> xy) {
    const double y = std::stod(xy.substr(xy.find(',') + 1));
    top = std::min(top, y);
    bottom = std::max(bottom, y);
    ++n;
  }
  EXPECT_EQ(n, 50);
  // The frame of a 200-pixel plot runs from y = 24 to y = 166.
  EXPECT_GT(top, 24.0 + 3.0);
  EXPECT_LT(bottom, 166.0 - 3.0);
}

// A simulated input: its truth is marked, and the loadings are named by their items.
TEST(ReportJudges, TruthOfASimulationIsMarked) {
  clit::TempDir tmp("reporttruth");
  const std::string in = clit::write_input(tmp.path);
  mrbt::CommandResult run =
      mrbt::run_command(clit::runner() + " run " + clit::q(in) + " --seed 3 --dir " + clit::q(tmp.path + "/run") +
                        " --log " + clit::q(tmp.path + "/run.log"));
  ASSERT_EQ(run.exit_status, 0) << run.err;
  mrbt::CommandResult rep = mrbt::run_command(clit::runner() + " report " + clit::q(tmp.path + "/run") + " --input " +
                                              clit::q(in) + " --resolution 2");
  ASSERT_EQ(rep.exit_status, 0) << rep.err;
  const std::string page = mrbt::read_file(tmp.path + "/run/report.html");
  EXPECT_NE(page.find("<th>true</th>"), std::string::npos);
  EXPECT_NE(page.find("<td class=\"name\">lambda[2]</td><td>0.8</td>"), std::string::npos);  // item 2's loading
  EXPECT_NE(page.find("<td class=\"name\">sigma2</td><td>0.25</td>"), std::string::npos);
  for (const char* panel : {"forest-intercepts", "forest-sigma2", "forest-mu", "forest-lambda", "forest-SIG"})
    EXPECT_NE(svg_of(page, panel).find("class=\"truth\""), std::string::npos) << panel;
  EXPECT_NE(svg_of(page, "density-sigma2").find("class=\"truth\""), std::string::npos);
  EXPECT_NE(svg_of(page, "path-0").find("class=\"truth\""), std::string::npos);  // true latent values
  EXPECT_NE(page.find("subject 1</title>"), std::string::npos);  // subjects count from 1
  EXPECT_EQ(page.find("subject 0</title>"), std::string::npos);
}

// An efficient-sampler run: the acceptance section names every move the run could use and gives
// the adapted scales per resolution (a range over the chains, "(adapting)" while not frozen); a
// resolution whose chains' adapt files do not match shows no scales, and the page still renders.
TEST_F(ReportDir, EfficientRunShowsEachMoveAndItsScales) {
  for (int r = 0; r < 2; ++r) {
    mrbt::write_adapt(dir + "/chain-1", r, r == 0 ? -1 : 100, 250, 2.5, "scale 0 0 0.01 0");
    mrbt::write_adapt(dir + "/chain-2", r, 100, 350, 4.0, "scale 0 0 0.01 0");
  }
  mrb::ObservedData obs = mrb::read_observed_data(dir + "/missing <input>.mat", "");
  std::string page = mrb::render_report(mrb::load_summary_source(dir), obs, 1);
  EXPECT_NE(page.find("<h3>Parameter moves</h3>"), std::string::npos);
  for (const char* name : {"intercepts+sigma2", "sigma2+path", "intercepts+path", "shift"})
    EXPECT_NE(page.find(std::string("<th>") + name + "</th>"), std::string::npos) << name;
  EXPECT_EQ(page.find("<th>scale</th>"), std::string::npos) << "a move the run could not use";
  EXPECT_NE(page.find("<td>2.5&ndash;4</td>"), std::string::npos);
  EXPECT_NE(page.find("<td>1 (adapting)</td>"), std::string::npos);
  EXPECT_NE(page.find("<td>600 / 2000 (30.0%)</td>"), std::string::npos);  // rate1, both chains

  // Resolution 1's files no longer match between the chains.
  mrbt::write_adapt(dir + "/chain-2", 0, 100, 350, 4.0, "scale 0 0 0.01 0", "rate_one");
  page = mrb::render_report(mrb::load_summary_source(dir), obs, 1);
  EXPECT_NE(page.find("<h3>Parameter moves</h3>"), std::string::npos);
  EXPECT_NE(page.find("</html>"), std::string::npos);
}

// The path values' acceptance is per path update: ACCy counts every update's acceptances, and
// the efficient sampler's adapt files say how many updates a cycle runs (none: one, as in files
// written before the line existed). The fixture's ACCy files average 3.25 over 500 cycles.
TEST_F(ReportDir, PathAcceptanceIsPerPathUpdate) {
  mrb::ObservedData obs = mrb::read_observed_data(dir + "/missing <input>.mat", "");
  auto path_section = [&] {
    const std::string page = mrb::render_report(mrb::load_summary_source(dir), obs, 1);
    const std::size_t a = page.find("<h3>Path updates</h3>"), b = page.find("<h3>Cross-resolution move</h3>");
    EXPECT_TRUE(a != std::string::npos && b != std::string::npos && a < b);
    return page.substr(a, b - a);
  };
  EXPECT_NE(path_section().find("<td>0.0065</td>"), std::string::npos) << "standard run: one update per cycle";
  const struct {
    int updates;
    const char* rate;
  } cases[] = {{0, "<td>0.0065</td>"}, {1, "<td>0.0065</td>"}, {5, "<td>0.0013</td>"}};
  for (const auto& c : cases) {
    for (int r = 0; r < 2; ++r)
      for (const char* chain : {"/chain-1", "/chain-2"})
        mrbt::write_adapt(dir + chain, r, 100, 300, 2.0, "scale 0 0 0.01 0", "rate1", c.updates);
    EXPECT_NE(path_section().find(c.rate), std::string::npos) << c.updates << " updates per cycle";
  }
}

}  // namespace

namespace {

// Every <svg ...>...</svg> of a page.
std::vector<std::string> all_svgs(const std::string& page) {
  std::vector<std::string> out;
  for (std::size_t a = page.find("<svg "); a != std::string::npos; a = page.find("<svg ", a + 1))
    out.push_back(page.substr(a, page.find("</svg>", a) + 6 - a));
  return out;
}

// A numeric attribute of an element's text ("<rect x=\"3\" .../>"); NaN when it has none.
double attribute(const std::string& element, const std::string& name) {
  std::smatch m;
  if (!std::regex_search(element, m, std::regex(" " + name + "=\"(-?[0-9.]+)\""))) return std::nan("");
  return std::stod(m[1].str());
}

// The width and height of an SVG's viewBox.
std::pair<double, double> view_box(const std::string& svg) {
  std::smatch m;
  if (!std::regex_search(svg, m, std::regex("viewBox=\"0 0 ([0-9.]+) ([0-9.]+)\""))) return {0, 0};
  return {std::stod(m[1].str()), std::stod(m[2].str())};
}

// Every match of re in text, whole.
std::vector<std::string> matches(const std::string& text, const std::string& re) {
  std::vector<std::string> out;
  const std::regex r(re);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), r); it != std::sregex_iterator(); ++it)
    out.push_back(it->str());
  return out;
}

// The part of the page from the heading with the given id to the next <h2.
std::string section(const std::string& page, const std::string& id) {
  const std::size_t a = page.find("<h2 id=\"" + id + "\"");
  if (a == std::string::npos) return "";
  return page.substr(a, page.find("<h2", a + 1) - a);
}

// The texts of a picture's row labels (class "ty", the forest plot's parameter names and the
// y ticks).
std::vector<std::string> label_texts(const std::string& svg) {
  std::vector<std::string> out;
  for (const std::string& t : matches(svg, "<text [^>]*class=\"ty\">[^<]*</text>"))
    out.push_back(t.substr(t.find('>') + 1, t.rfind('<') - t.find('>') - 1));
  return out;
}

// Every legend label of every picture lies inside its picture's viewBox, by the widest width the
// legend font's characters take (kLegendCharWidth, an upper bound of browsers' sans-serif fonts at
// 10 px), and so does the legend's box.
void expect_legends_inside(const std::string& page) {
  std::size_t labels = 0;
  for (const std::string& svg : all_svgs(page)) {
    const auto box = view_box(svg);
    for (const std::string& t : matches(svg, "<text [^>]*class=\"lg\">[^<]*</text>")) {
      // The text as the page holds it: an escaped character counts as its entity's length, more than it takes.
      const std::string label = t.substr(t.find('>') + 1, t.rfind('<') - t.find('>') - 1);
      const double x = attribute(t, "x"), y = attribute(t, "y");
      EXPECT_GE(x, 0.0) << t;
      EXPECT_LE(x + 6.5 * static_cast<double>(label.size()), box.first) << "legend label past the right edge: " << t;
      EXPECT_GT(y, 10.0) << t;
      EXPECT_LE(y, box.second) << t;
      ++labels;
    }
    for (const std::string& r : matches(svg, "<rect class=\"legend-box\"[^>]*>")) {
      EXPECT_GE(attribute(r, "x"), 0.0) << r;
      EXPECT_LE(attribute(r, "x") + attribute(r, "width"), box.first) << r;
      EXPECT_LE(attribute(r, "y") + attribute(r, "height"), box.second) << r;
      // The legend sits above the frame, not over the marks.
      const std::vector<std::string> frames = matches(svg, "<rect [^>]*class=\"frame\"/>");
      ASSERT_EQ(frames.size(), 1u) << svg.substr(0, 200);
      EXPECT_LE(attribute(r, "y") + attribute(r, "height"), attribute(frames[0], "y")) << r;
    }
  }
  EXPECT_GT(labels, 0u) << "no legend on the page";
}

// A small real run of two chains and two resolutions: the pooled design gives every covariate
// but the seventh a value (the seventh is made zero for every subject, so its coefficients are
// prior only), the run writes its records, and the report is read as a user reads it.
class ReportOfARun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tmp = new clit::TempDir("reportrun");
    mrb::SimConfig c = clit::small_config();
    c.informative_design = false;
    mrb::Simulation s = mrb::simulate(c);
    mrb::MatArray& X = s.data[23];  // 7 covariates per subject, subject after subject
    for (int i = 0; i < c.subjects; ++i) X.values[static_cast<std::size_t>(i) * 7 + 6] = 0.0;
    input = new std::string(tmp->path + "/in.mat");
    mrb::write_simulation("simulate", *input, s, mrb::MatFormat::V7);
    const mrbt::CommandResult run = mrbt::run_command(clit::runner() + " run " + clit::q(*input) +
                                                      " --chains 2 --jobs 2 --seed 5 --dir " + clit::q(tmp->path + "/run"));
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const mrbt::CommandResult rep = mrbt::run_command(clit::runner() + " report " + clit::q(tmp->path + "/run"));
    ASSERT_EQ(rep.exit_status, 0) << rep.err;
    page = new std::string(mrbt::read_file(tmp->path + "/run/report.html"));
  }
  static void TearDownTestSuite() {
    delete page;
    delete input;
    delete tmp;
  }
  static clit::TempDir* tmp;
  static std::string* input;
  static std::string* page;
};
clit::TempDir* ReportOfARun::tmp = nullptr;
std::string* ReportOfARun::input = nullptr;
std::string* ReportOfARun::page = nullptr;

// The paths are those of the resolution the page says, counted from 1 as every table counts
// them (the summary's heading, summary.csv, --resolution); the path store's names count from 0.
TEST_F(ReportOfARun, PathsHeadingCarriesTheResolutionCountedFromOne) {
  ASSERT_NE(page, nullptr);
  EXPECT_NE(page->find("<h2 id=\"summary\">Posterior summary, resolution 2</h2>"), std::string::npos);
  const std::string paths = section(*page, "paths");
  EXPECT_EQ(paths.find("<h2 id=\"paths\">Latent paths, resolution 2</h2>"), 0u) << paths.substr(0, 80);
  EXPECT_NE(paths.find("The paths of resolution 2 of 2"), std::string::npos);
  EXPECT_NE(paths.find("EY/EY_1_*.txt"), std::string::npos);  // the last resolution's files
  // The first resolution, chosen as --resolution 1 chooses it.
  const mrb::SummarySource src = mrb::load_summary_source(tmp->path + "/run");
  const std::string first = mrb::render_report(src, mrb::read_observed_data(*input, ""), 0);
  const std::string paths1 = section(first, "paths");
  EXPECT_EQ(paths1.find("<h2 id=\"paths\">Latent paths, resolution 1</h2>"), 0u) << paths1.substr(0, 80);
  EXPECT_NE(paths1.find("The paths of resolution 1 of 2"), std::string::npos);
  EXPECT_NE(paths1.find("EY/EY_0_*.txt"), std::string::npos);
  EXPECT_NE(first.find("Posterior summary, resolution 1</h2>"), std::string::npos);
}

// The acceptance tables number resolutions from 1, and the path-acceptance chart has a bar of
// nonzero height per resolution (from the run records' tests of the path updates).
TEST_F(ReportOfARun, PathAcceptanceRowsAndBars) {
  ASSERT_NE(page, nullptr);
  const std::size_t a = page->find("<h3>Path updates</h3>"), b = page->find("<h3>Cross-resolution move</h3>");
  ASSERT_TRUE(a != std::string::npos && b != std::string::npos && a < b);
  const std::string paths = page->substr(a, b - a);
  const std::string cross = page->substr(b, page->find("</table>", b) - b);
  for (const std::string* table : {&paths, &cross}) {
    const std::vector<std::string> rows = matches(*table, "<tr><td>[0-9]+</td>");
    ASSERT_EQ(rows.size(), 2u) << *table;
    EXPECT_EQ(rows[0], "<tr><td>1</td>");
    EXPECT_EQ(rows[1], "<tr><td>2</td>");
  }
  // Accepted out of tested, as run.json counts them, summed over the chains.
  EXPECT_EQ(matches(paths, "<td>[0-9]+ / [0-9]+ \\([0-9.]+%\\)</td>").size(), 2u) << paths;
  const std::string chart = svg_of(*page, "acceptance-paths");
  ASSERT_FALSE(chart.empty());
  const std::vector<std::string> bars = matches(chart, "<rect x=\"[^\"]*\" y=\"[^\"]*\" width=\"[^\"]*\" height=\"[^\"]*\" fill=\"[^\"]*\"/>");
  ASSERT_EQ(bars.size(), 2u) << chart;
  for (const std::string& bar : bars) {
    EXPECT_GT(attribute(bar, "height"), 1.0) << bar;
    EXPECT_GT(attribute(bar, "width"), 1.0) << bar;
  }
}

TEST_F(ReportOfARun, LegendsLieInsideTheirPictures) {
  ASSERT_NE(page, nullptr);
  expect_legends_inside(*page);
}

// One panel per family, each on its own scale; no prior-only coefficient drawn.
TEST_F(ReportOfARun, ForestHasOnePanelPerFamilyWithoutPriorOnlyNames) {
  ASSERT_NE(page, nullptr);
  const std::string forest = section(*page, "forest");
  const std::vector<std::string> panels = matches(forest, "<svg [^>]*id=\"forest-[a-zA-Z0-9]+\"");
  std::vector<std::string> ids;
  for (const std::string& p : panels) ids.push_back(p.substr(p.find("id=\"") + 4, p.rfind('"') - p.find("id=\"") - 4));
  EXPECT_EQ(ids, (std::vector<std::string>{"forest-intercepts", "forest-pull1", "forest-pull2", "forest-sigma2",
                                           "forest-mu", "forest-lambda", "forest-SIG"}));
  // The names each panel draws belong to its family.
  const mrb::SummarySource src = mrb::load_summary_source(tmp->path + "/run");
  const mrb::ParamTable t = mrb::summarise_resolution(src, 1);
  std::vector<std::string> prior_only;
  for (const auto& row : t.rows)
    if (row.prior_only) prior_only.push_back(row.name);
  EXPECT_EQ(prior_only, (std::vector<std::string>{"rate1.x6", "target1.x6", "exponent1.x6", "rate2.x6",
                                                  "target2.x6", "exponent2.x6"}));
  const struct {
    const char* id;
    const char* re;  // every drawn name matches
    std::size_t n;   // how many
  } families[] = {
      {"forest-intercepts", "(rate|target|exponent)[12]\\.intercept", 6},
      {"forest-pull1", "(rate|target|exponent)1\\.x[0-5]", 3 * 5},  // x0, x2 ... x5: x1 is pull 2's own
      {"forest-pull2", "(rate|target|exponent)2\\.x[1-5]", 3 * 5},
      {"forest-sigma2", "sigma2", 1},
      {"forest-mu", "mu\\[[23]\\]", 2},
      {"forest-lambda", "lambda\\[[23]\\]", 2},
      {"forest-SIG", "SIG\\[[123]\\]", 3},
  };
  for (const auto& f : families) {
    const std::string svg = svg_of(forest, f.id);
    std::vector<std::string> names;
    for (const std::string& s : label_texts(svg))
      if (!std::regex_match(s, std::regex("-?[0-9.e+-]+"))) names.push_back(s);
    EXPECT_EQ(names.size(), f.n) << f.id;
    for (const std::string& n : names) {
      EXPECT_TRUE(std::regex_match(n, std::regex(f.re))) << f.id << ": " << n;
      EXPECT_EQ(std::find(prior_only.begin(), prior_only.end(), n), prior_only.end()) << f.id << ": " << n;
    }
    // Its own scale: the intervals drawn together span at least half of the frame's width.
    const std::vector<std::string> frames = matches(svg, "<rect [^>]*class=\"frame\"/>");
    ASSERT_EQ(frames.size(), 1u) << f.id;
    const std::string& frame = frames[0];
    double lo = 1e9, hi = -1e9;
    for (const std::string& l : matches(svg, "<line [^>]*/>")) {
      lo = std::min({lo, attribute(l, "x1"), attribute(l, "x2")});
      hi = std::max({hi, attribute(l, "x1"), attribute(l, "x2")});
    }
    EXPECT_GE(hi - lo, 0.5 * attribute(frame, "width")) << f.id;
  }
  for (const std::string& n : prior_only) EXPECT_EQ(forest.find(">" + n + "</text>"), std::string::npos) << n;
  // They are named below the heading instead.
  EXPECT_NE(forest.find("Not drawn, 6 coefficient(s) informed by the prior alone"), std::string::npos);
}

// The legend's layout: entries in rows that wrap before the picture's edge, the frame moved down
// below them, and a picture widened for a label longer than the frame is wide.
TEST(ReportLegend, WrapsInsideThePictureAndMakesRoom) {
  std::vector<std::string> bars;
  for (int k = 0; k < 12; ++k) bars.push_back("a long move name " + std::to_string(k));
  std::vector<std::vector<double>> values(2, std::vector<double>(12, 0.3));
  const std::string chart = mrb::report::bar_chart("c", "chart", {"res 1", "res 2"}, bars, values, "rate");
  expect_legends_inside(chart);
  EXPECT_EQ(matches(chart, "<text [^>]*class=\"lg\">").size(), 12u);
  const std::vector<std::string> ys = matches(chart, "<text [^>]*class=\"lg\">");
  std::vector<double> rows;
  for (const std::string& t : ys) rows.push_back(attribute(t, "y"));
  EXPECT_GT(*std::max_element(rows.begin(), rows.end()), *std::min_element(rows.begin(), rows.end()));  // wrapped

  const std::string one = mrb::report::bar_chart("d", "chart", {"r"}, {std::string(80, 'w'), "b"}, {{0.5, 0.2}}, "rate");
  expect_legends_inside(one);
  EXPECT_GT(view_box(one).first, 360.0);  // widened for the 80-character label
  const mrb::report::LegendLayout l = mrb::report::layout_legend({"ab", "cd"}, 10, 1000);
  EXPECT_EQ(l.rows, 1);
  EXPECT_EQ(l.x.size(), 2u);
  EXPECT_DOUBLE_EQ(l.x[0], 10.0);
  EXPECT_DOUBLE_EQ(l.width, l.x[1] - 10.0 + 9 + 3 + 2 * mrb::report::kLegendCharWidth);
  EXPECT_EQ(mrb::report::layout_legend({"ab", "cd"}, 10, 40).rows, 2);
  EXPECT_DOUBLE_EQ(mrb::report::legend_label_width("\xce\xbc[1]"), 4 * mrb::report::kLegendCharWidth);  // μ is one character
}

}  // namespace
