// Tests of the rows' names from the import's names file (plain names, names with commas, quotes
// and HTML characters, a missing file, a file of another input, names refused), and of the
// coefficients of a covariate that is zero for every subject: marked prior only, left out of the
// verdict and the forest plot, kept in the export.
#include <gtest/gtest.h>
#include <netcdf.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/error.h"
#include "model/names.h"
#include "posterior/export.h"
#include "posterior/report.h"
#include "posterior/run_names.h"
#include "posterior/summary.h"
#include "posterior/verdict.h"
#include "support/cli_test_util.h"
#include "support/test_support.h"

namespace {

using clit::contains;
using clit::q;

// A names file as the import writes it, with the given lists.
void write_sidecar(const std::string& path, const std::vector<std::string>& subjects,
                   const std::vector<std::string>& items, const std::vector<std::string>& covariates) {
  nlohmann::ordered_json j;
  j["format"] = "mrbridge-import-names";
  j["version"] = 1;
  j["table"] = {{"path", "t.csv"}, {"format", "CSV"}};
  j["subjects"] = subjects;
  j["occasions"] = std::vector<int>(subjects.size(), 2);
  j["items"] = items;
  j["covariates"] = covariates;
  j["inputs"] = nlohmann::json::array();
  j["time"] = {{"column", "t"}, {"scale", 1.0}, {"unit", nullptr}, {"origin", "each subject's first occasion"},
               {"origins", std::vector<double>(subjects.size(), 0.0)}};
  j["items_observed"] = {{"mean", std::vector<double>(items.size(), 0.0)},
                         {"sd", std::vector<double>(items.size(), 1.0)},
                         {"direction", std::vector<int>(items.size(), 1)}};
  j["options"] = {{"subject", "id"}, {"time", "t"}, {"items", items}, {"covariates", covariates},
                  {"inputs", nlohmann::json::array()}, {"steps", 4}, {"max_step", nullptr}, {"time_scale", 1.0},
                  {"time_unit", nullptr}, {"iterations", 10}, {"burn_in", 5}, {"resolutions", 2}};
  std::ofstream(path, std::ios::binary) << j.dump(2) << "\n";
}

// One case of the table: the names file's lists, the input's counts, and what must follow.
struct NamesCase {
  const char* what;
  std::vector<std::string> subjects, items, covariates;
  bool write_file = true;
  int nsub = 2, ny = 3;
  std::string error;     // part of the refusal's message; "" when the file is accepted
  std::string note;      // part of the note when the file is not of this input
  // Expected row names: para 1 (rate1.x0), para 22 (rate2.x1), para 3 (rate1.x3), mu[1],
  // lambda[2], SIG[3], the title of subject 2.
  std::vector<std::string> want;
};

TEST(RunNames, TableOfNamesFiles) {
  const std::vector<std::string> model = {"rate1.x0", "rate2.x1", "rate1.x3", "mu[1]", "lambda[2]", "SIG[3]",
                                          "subject 2"};
  const std::vector<NamesCase> cases = {
      {"plain", {"P-01", "P-02"}, {"albumin", "bili", "ast"}, {"age", "sex"}, true, 2, 3, "", "",
       {"rate1.age", "rate2.sex", "rate1.x3", "mu[albumin]", "lambda[bili]", "SIG[ast]", "subject P-02"}},
      {"commas, quotes and HTML characters kept as they are",
       {"<b>1</b>", "a,b"}, {"bili, total", "\"q\"", "<AST> & co"}, {"age, years"}, true, 2, 3, "", "",
       {"rate1.age, years", "rate2.x1", "rate1.x3", "mu[bili, total]", "lambda[\"q\"]", "SIG[<AST> & co]",
        "subject a,b"}},
      {"no covariates named: every slot keeps its name", {"a", "b"}, {"i", "j", "k"}, {}, true, 2, 3, "", "",
       {"rate1.x0", "rate2.x1", "rate1.x3", "mu[i]", "lambda[j]", "SIG[k]", "subject b"}},
      {"no names file", {}, {}, {}, false, 2, 3, "", "", model},
      {"another number of subjects", {"a", "b", "c"}, {"i", "j", "k"}, {}, true, 2, 3, "",
       "it names 3 subject(s), the input has 2", model},
      {"another number of items", {"a", "b"}, {"i", "j"}, {}, true, 2, 3, "", "it names 2 item(s), the input has 3",
       model},
      {"an item given twice", {"a", "b"}, {"i", "j", "i"}, {}, true, 2, 3, "the item name 'i' is given twice", "", {}},
      {"a subject given twice", {"a", "a"}, {"i", "j", "k"}, {}, true, 2, 3, "the subject name 'a' is given twice",
       "", {}},
      {"a covariate given twice", {"a", "b"}, {"i", "j", "k"}, {"age", "age"}, true, 2, 3,
       "the covariate name 'age' is given twice", "", {}},
      {"a covariate named as the intercept", {"a", "b"}, {"i", "j", "k"}, {"intercept"}, true, 2, 3,
       "two rows would both be named 'rate1.intercept'", "", {}},
      {"a covariate named as an unnamed slot", {"a", "b"}, {"i", "j", "k"}, {"x3"}, true, 2, 3,
       "two rows would both be named 'rate1.x3'", "", {}},
      {"an empty name", {"a", "b"}, {"i", "", "k"}, {}, true, 2, 3, "item 2 has an empty name", "", {}},
      {"a line break", {"a", "b"}, {"i", "j\nk", "k"}, {}, true, 2, 3,
       "the name 'j\\nk' of item 2 holds a control character", "", {}},
  };
  clit::TempDir dir("runnames");
  int n = 0;
  for (const NamesCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string mat = dir.path + "/in" + std::to_string(++n) + ".mat";
    const std::string side = dir.path + "/in" + std::to_string(n) + ".names.json";
    if (c.write_file) write_sidecar(side, c.subjects, c.items, c.covariates);
    std::string note;
    if (!c.error.empty()) {
      try {
        mrb::load_run_names(mat, c.nsub, c.ny, 7, 1, &note);
        ADD_FAILURE() << "accepted";
      } catch (const mrb::Error& e) {
        EXPECT_EQ(e.id(), "mrbridge:names");
        EXPECT_TRUE(contains(e.what(), "names file '" + side + "'")) << e.what();
        EXPECT_TRUE(contains(e.what(), c.error)) << e.what();
      }
      continue;
    }
    const mrb::RunNames names = mrb::load_run_names(mat, c.nsub, c.ny, 7, 1, &note);
    EXPECT_EQ(names.present(), c.write_file && c.note.empty());
    if (c.note.empty()) EXPECT_EQ(note, "");
    else EXPECT_TRUE(contains(note, "names file " + side + " not used") && contains(note, c.note)) << note;
    const std::vector<std::string> got = {mrb::named_para(names, 1), mrb::named_para(names, 22),
                                          mrb::named_para(names, 3),  mrb::named_mu(names, 0),
                                          mrb::named_lambda(names, 1, 0, 1), mrb::named_sig(names, 2),
                                          mrb::subject_title(names, 1)};
    EXPECT_EQ(got, c.want);
    // The intercepts, sigma2 and what follows are never renamed.
    for (int p : {0, 7, 21, 42, 43}) EXPECT_EQ(mrb::named_para(names, p), mrb::para_name(p));
  }
}

TEST(RunNames, CovariateSlotsOfTheCoefficients) {
  // Component 1 reads X[0] as its own covariate, component 2 X[1]; both X[2] ... X[6].
  for (int g = 0; g < 6; ++g) {
    EXPECT_EQ(mrb::covariate_slot(g * 7), -1);
    EXPECT_EQ(mrb::covariate_slot(g * 7 + 1), g < 3 ? 0 : 1);
    for (int j = 2; j < 7; ++j) EXPECT_EQ(mrb::covariate_slot(g * 7 + j), j);
  }
  EXPECT_EQ(mrb::covariate_slot(42), -1);
  // Each name that today ends in .x<q> names slot q.
  for (int p = 0; p < 42; ++p) {
    if (mrb::covariate_slot(p) >= 0) {
      EXPECT_EQ(mrb::para_name(p).substr(mrb::para_name(p).size() - 3), ".x" + std::to_string(mrb::covariate_slot(p)));
    }
  }
  const double X[] = {0, 1, 0, 0, 0, 0, 0, 2,   // subject 1: slots 1 and 7
                      0, 0, 0, 3, 0, 0, 0, 0};  // subject 2: slot 4
  const std::vector<bool> zero = mrb::zero_covariates(X, 2, 8);
  EXPECT_EQ(zero, std::vector<bool>({true, false, true, false, true, true, true, false}));
  mrb::RunNames names;
  EXPECT_EQ(mrb::covariate_label(names, 2), "covariate 3");
  names.covariates = {"age"};
  EXPECT_EQ(mrb::covariate_label(names, 0), "covariate age");
  EXPECT_EQ(mrb::covariate_label(names, 1), "covariate 2");
}

// The fields of one CSV line (RFC 4180 quoting).
std::vector<std::string> csv_fields(const std::string& line) {
  std::vector<std::string> out(1);
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
      out.back() += '"';
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (c == ',' && !quoted) {
      out.emplace_back();
    } else {
      out.back() += c;
    }
  }
  return out;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string l;
  while (std::getline(in, l)) out.push_back(l);
  return out;
}

// A small study imported from a CSV with no missing values and run; its names file gives items
// with a comma, a quote and HTML characters in their names and subjects with HTML characters; a covariate "age" that
// varies and one, "treated", that is zero for every subject (slots 3 to 7 are the import's zero
// padding).
class NamedRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new clit::TempDir("namedrun");
    const std::string csv = dir_->path + "/visits.csv";
    std::ofstream f(csv, std::ios::binary);
    f << "patient,day,a,b,c,age,treated\n";
    const double base[6] = {0.2, 1.4, 0.9, -0.2, 0.5, 1.1};
    for (int i = 0; i < 6; ++i)
      for (int v = 0; v < 3; ++v) {
        const double e = base[i] + 0.2 * v;
        f << "\"<P" << i + 1 << ">\"," << 100 * v << "," << 3.9 - 0.5 * e + 0.01 * ((i + v) % 3) << ","
          << e + 0.02 * ((i * v) % 4) << "," << 4.1 + 0.7 * e - 0.015 * ((i + 2 * v) % 3) << "," << 40 + 5 * i << ",0\n";
      }
    f.close();
    mat_ = dir_->path + "/visits.mat";
    mrbt::CommandResult r = mrbt::run_command(clit::runner() + " import " + q(csv) +
                                              " --subject patient --time day --items a,b,c --covariates age,treated"
                                              " --iterations 60 --out " + q(mat_));
    ASSERT_EQ(r.exit_status, 0) << r.err;
    run_ = dir_->path + "/run";
    r = mrbt::run_command(clit::runner() + " run " + q(mat_) + " --chains 2 --seed 4 --draws-csv --dir " + q(run_));
    ASSERT_EQ(r.exit_status, 0) << r.err;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    // The names file of the import, with items renamed to names that no --items list can hold
    // (commas separate the names there).
    std::vector<std::string> subjects;
    for (int i = 1; i <= 6; ++i) subjects.push_back("<P" + std::to_string(i) + ">");
    write_sidecar(sidecar(), subjects, {"albumin", "bili, total", "<AST> & \"x\""}, {"age", "treated"});
  }
  static std::string sidecar() { return dir_->path + "/visits.names.json"; }
  static clit::TempDir* dir_;
  static std::string mat_, run_;
};
clit::TempDir* NamedRun::dir_ = nullptr;
std::string NamedRun::mat_, NamedRun::run_;

TEST_F(NamedRun, SummaryNamesTheRowsAndMarksThePriorOnlyOnes) {
  mrbt::CommandResult r = mrbt::run_command(clit::runner() + " summary " + q(run_));
  ASSERT_EQ(r.exit_status, 0) << r.err;
  for (const char* name : {"mu[albumin]", "lambda[bili, total]", "SIG[<AST> & \"x\"]", "rate1.age", "target1.age"})
    EXPECT_TRUE(contains(r.out, std::string("\n") + name + " ")) << name << "\n" << r.out;
  EXPECT_TRUE(contains(r.out, "rate2.treated")) << r.out;
  EXPECT_FALSE(contains(r.out, "mu[1]")) << r.out;
  EXPECT_FALSE(contains(r.out, "not known or not usable")) << r.out;

  // The table as the summary gives it: each coefficient of an all-zero covariate is prior only,
  // naming the covariate as the user knows it; none other is.
  const mrb::SummarySource src = mrb::load_summary_source(run_);
  EXPECT_EQ(src.names.file, sidecar());
  const mrb::ParamTable t = mrb::summarise_resolution(src, src.resolutions.back());
  std::size_t prior = 0;
  for (const auto& row : t.rows) {
    SCOPED_TRACE(row.name);
    const int slot = row.block == mrb::Block::Para ? mrb::covariate_slot(static_cast<int>(row.col)) : -1;
    const bool zero = slot >= 1;  // age (slot 0) varies; treated (1) and the padding are 0
    EXPECT_EQ(row.prior_only, zero && !row.d.constant);
    if (row.prior_only) {
      ++prior;
      const std::string who = slot == 1 ? "treated" : std::to_string(slot + 1);
      EXPECT_EQ(row.status, "prior only: covariate " + who + " is zero for every subject");
      EXPECT_TRUE(contains(r.out, row.status)) << r.out;
    }
  }
  EXPECT_EQ(prior, 3u * 5u + 3u * 6u);  // component 1: slots 1 to 6 but its own 0; component 2: all six
  std::size_t flagged = 0;
  for (const auto& row : t.rows) flagged += row.status.compare(0, 5, "check") == 0;
  EXPECT_TRUE(contains(r.out, std::to_string(flagged) + " of " + std::to_string(t.rows.size() - prior) +
                                  " parameter(s) flagged"))
      << r.out;
  EXPECT_TRUE(contains(r.out, std::to_string(prior) + " more: \"prior only\"")) << r.out;

  // The verdict judges the informed rows only.
  const mrb::ConvergenceVerdict v = mrb::judge_convergence(t);
  std::size_t informed = 0;
  for (const auto& row : t.rows) informed += !row.d.constant && !row.prior_only;
  EXPECT_EQ(v.judged, informed);
  EXPECT_EQ(v.prior_only, prior);
  for (const auto& name : v.failing) EXPECT_FALSE(contains(name, ".x") || contains(name, "treated")) << name;
  EXPECT_TRUE(contains(mrb::verdict_text(v), "Not judged: " + std::to_string(prior) + " prior-only coefficient(s)"));

  // summary.csv: a name with a comma is one quoted field, and every row has the header's fields.
  const std::vector<std::string> rows = lines_of(mrbt::read_file(run_ + "/summary.csv"));
  const std::size_t width = csv_fields(rows[0]).size();
  bool seen = false;
  for (std::size_t k = 1; k < rows.size(); ++k) {
    const std::vector<std::string> f = csv_fields(rows[k]);
    EXPECT_EQ(f.size(), width) << rows[k];
    seen = seen || f[1] == "lambda[bili, total]";
  }
  EXPECT_TRUE(seen);
  EXPECT_TRUE(contains(mrbt::read_file(run_ + "/summary.csv"), ",\"SIG[<AST> & \"\"x\"\"]\","));
}

TEST_F(NamedRun, ReportEscapesTheNamesAndTitlesThePathsBySubject) {
  mrbt::CommandResult r = mrbt::run_command(clit::runner() + " report " + q(run_));
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const std::string page = mrbt::read_file(run_ + "/report.html");
  EXPECT_TRUE(contains(page, "<td class=\"name\">mu[albumin]</td>"));
  EXPECT_TRUE(contains(page, "SIG[&lt;AST&gt; &amp; &quot;x&quot;]"));
  EXPECT_FALSE(contains(page, "<AST>"));
  EXPECT_TRUE(contains(page, "<title>subject &lt;P3&gt;</title>"));
  EXPECT_FALSE(contains(page, "<P3>"));
  EXPECT_FALSE(contains(page, ">subject 3<"));
  // The prior-only rows are named under the forest plot, not drawn in it, and left out of the verdict.
  EXPECT_TRUE(contains(page, "Not drawn, 33 coefficient(s) informed by the prior alone:"));
  // One line per covariate, in the table's order.
  const std::size_t by3 = page.find("<br>prior only: covariate 3 is zero for every subject: rate1.x2, target1.x2, "
                                    "exponent1.x2, rate2.x2, target2.x2, exponent2.x2<br>");
  const std::size_t by_treated = page.find(
      "<br>prior only: covariate treated is zero for every subject: rate2.treated, target2.treated, exponent2.treated</p>");
  EXPECT_NE(by3, std::string::npos);
  EXPECT_NE(by_treated, std::string::npos);
  EXPECT_LT(by3, by_treated);
  // Every panel of the forest plot, one per family.
  std::string svg;
  for (std::size_t at = page.find("class=\"plot\" id=\"forest-"); at != std::string::npos;
       at = page.find("class=\"plot\" id=\"forest-", at + 1))
    svg += page.substr(at, page.find("</svg>", at) - at);
  ASSERT_FALSE(svg.empty());
  const std::size_t pull1 = page.find("class=\"plot\" id=\"forest-pull1\"");
  ASSERT_NE(pull1, std::string::npos);
  EXPECT_TRUE(contains(page.substr(pull1, page.find("</svg>", pull1) - pull1), ">rate1.age<"));
  EXPECT_FALSE(contains(svg, "treated"));
  EXPECT_FALSE(contains(svg, ".x2<"));
  EXPECT_TRUE(contains(page, "Left out as well: 33 prior-only coefficient(s)"));
}

TEST_F(NamedRun, ExportNamesColumnsAndVariables) {
  mrbt::CommandResult r = mrbt::run_command(clit::runner() + " export " + q(run_) + " --resolution 2");
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const std::vector<std::string> rows = lines_of(mrbt::read_file(run_ + "/draws-2.csv"));
  const std::vector<std::string> head = csv_fields(rows[0]);
  ASSERT_EQ(head.size(), 3u + 43u + 3u + 2u + 3u);
  EXPECT_EQ(head[3 + 1], "rate1.age");
  EXPECT_EQ(head[3 + 2], "rate1.x2");  // the padding keeps its name, and its draws
  EXPECT_EQ(head[3 + 22], "rate2.treated");
  EXPECT_EQ(head[3 + 43], "mu[albumin]");
  EXPECT_EQ(head[3 + 44], "mu[bili, total]");
  EXPECT_EQ(head[3 + 45], "mu[<AST> & \"x\"]");
  for (std::size_t k = 1; k < rows.size(); ++k) ASSERT_EQ(csv_fields(rows[k]).size(), head.size()) << k;
  // The runner's own draws files keep the model's names, and the summary still takes them.
  EXPECT_TRUE(contains(mrbt::read_file(run_ + "/chain-1/draws-2.csv").substr(0, 400), ",rate1.x0,"));
  const mrb::SummarySource src = mrb::load_summary_source(run_);
  for (const auto& run : src.runs) EXPECT_TRUE(run.find(1)->full_precision) << run.dir;

  r = mrbt::run_command(clit::runner() + " export " + q(run_) + " --resolution 2 --format netcdf");
  ASSERT_EQ(r.exit_status, 0) << r.err;
  int nc = -1, post = -1, var = -1;
  ASSERT_EQ(nc_open((run_ + "/draws-2.nc").c_str(), NC_NOWRITE, &nc), NC_NOERR);
  ASSERT_EQ(nc_inq_ncid(nc, "posterior", &post), NC_NOERR);
  for (const char* name : {"mu[albumin]", "lambda[bili, total]", "SIG[<AST> & \"x\"]", "rate1.age", "rate1.x2"})
    EXPECT_EQ(nc_inq_varid(post, name, &var), NC_NOERR) << name;
  EXPECT_NE(nc_inq_varid(post, "mu[1]", &var), NC_NOERR);
  nc_close(nc);

  // A name that a netCDF variable cannot carry is refused before the file is made.
  write_sidecar(sidecar(), {"1", "2", "3", "4", "5", "6"}, {"a/b", "b", "c"}, {});
  std::remove((run_ + "/draws-1.nc").c_str());
  r = mrbt::run_command(clit::runner() + " export " + q(run_) + " --resolution 1 --format netcdf");
  EXPECT_EQ(r.exit_status, 3);
  EXPECT_TRUE(contains(r.err, "the parameter name 'mu[a/b]' (from " + sidecar() + ") holds a '/'")) << r.err;
  EXPECT_FALSE(mrbt::file_exists(run_ + "/draws-1.nc"));
}

TEST_F(NamedRun, AFileOfAnotherInputIsNotUsedAndDuplicatesAreRefused) {
  write_sidecar(sidecar(), {"a", "b"}, {"albumin", "bili", "ast"}, {"age"});
  mrbt::CommandResult r = mrbt::run_command(clit::runner() + " summary " + q(run_));
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "note: names file " + sidecar() + " not used: it is not of the input " + mat_ +
                                  " (it names 2 subject(s), the input has 6)"))
      << r.out;
  EXPECT_TRUE(contains(r.out, "\nmu[1] ")) << r.out;
  EXPECT_FALSE(contains(r.out, "albumin")) << r.out;

  write_sidecar(sidecar(), {"1", "2", "3", "4", "5", "6"}, {"albumin", "bili", "albumin"}, {"age"});
  for (const char* cmd : {"summary", "report", "export"}) {
    SCOPED_TRACE(cmd);
    r = mrbt::run_command(clit::runner() + " " + cmd + " " + q(run_));
    EXPECT_EQ(r.exit_status, 3);
    EXPECT_TRUE(contains(r.err, "names file '" + sidecar() + "': the item name 'albumin' is given twice")) << r.err;
  }
}

TEST_F(NamedRun, WithoutTheNamesFileTheModelsNamesStay) {
  std::remove(sidecar().c_str());
  mrbt::CommandResult r = mrbt::run_command(clit::runner() + " summary " + q(run_));
  ASSERT_EQ(r.exit_status, 0) << r.err;
  for (const char* name : {"\nmu[1] ", "\nlambda[2] ", "\nSIG[3] ", "\nrate1.x0 ", "\nrate2.x1 "})
    EXPECT_TRUE(contains(r.out, name)) << name << r.out;
  EXPECT_FALSE(contains(r.out, "age")) << r.out;
  // The covariates come from the input all the same: treated and the padding are prior only.
  EXPECT_TRUE(contains(r.out, "prior only: covariate 2 is zero for every subject")) << r.out;
  EXPECT_FALSE(contains(r.out, "prior only: covariate 1 ")) << r.out;
  r = mrbt::run_command(clit::runner() + " report " + q(run_));
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_TRUE(contains(mrbt::read_file(run_ + "/report.html"), "<title>subject 3</title>"));
}

// Without a names file and with every covariate informative, nothing is renamed or marked: the
// rows, their statuses and the counts are today's.
TEST(PriorOnly, NothingIsMarkedWhenEveryCovariateVaries) {
  clit::TempDir dir("allinformed");
  const std::string csv = dir.path + "/t.csv", mat = dir.path + "/t.mat";
  std::ofstream f(csv, std::ios::binary);
  f << "id,t,a,b,c,k0,k1,k2,k3,k4,k5,k6\n";
  for (int i = 0; i < 5; ++i)
    for (int v = 0; v < 3; ++v) {
      const double e = 0.3 * i - 0.1 * v;
      f << i << "," << v << "," << e + 0.01 * v << "," << 1 + 0.8 * e - 0.02 * i << "," << -1 + 1.2 * e + 0.03 * v;
      for (int k = 0; k < 7; ++k) f << "," << (i + k) % 3 - 0.5 * (k % 2);
      f << "\n";
    }
  f.close();
  mrbt::CommandResult r = mrbt::run_command(clit::runner() + " import " + q(csv) +
                                            " --subject id --time t --items a,b,c --covariates k0,k1,k2,k3,k4,k5,k6 "
                                            "--iterations 40 --out " + q(mat));
  ASSERT_EQ(r.exit_status, 0) << r.err;
  std::remove((dir.path + "/t.names.json").c_str());
  r = mrbt::run_command(clit::runner() + " run " + q(mat) + " --chains 2 --seed 2 --dir " + q(dir.path + "/run"));
  ASSERT_EQ(r.exit_status, 0) << r.err;
  r = mrbt::run_command(clit::runner() + " summary " + q(dir.path + "/run"));
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_FALSE(contains(r.out, "prior only")) << r.out;
  EXPECT_FALSE(contains(r.out, "note: the run's input file is not known")) << r.out;
  const mrb::SummarySource src = mrb::load_summary_source(dir.path + "/run");
  EXPECT_FALSE(src.names.present());
  const mrb::ParamTable t = mrb::summarise_resolution(src, src.resolutions.back());
  ASSERT_EQ(t.rows.size(), 43u + 3u + 2u + 3u);
  EXPECT_TRUE(contains(r.out, " of 51 parameter(s) flagged")) << r.out;
  for (std::size_t k = 0; k < 43; ++k) EXPECT_EQ(t.rows[k].name, mrb::para_name(static_cast<int>(k)));
  for (const auto& row : t.rows) {
    EXPECT_FALSE(row.prior_only) << row.name;
    EXPECT_TRUE(row.status == "ok" || row.status == "fixed" || row.status.compare(0, 7, "check: ") == 0) << row.status;
  }
  EXPECT_FALSE(contains(mrb::verdict_text(mrb::judge_convergence(t)), "Not judged"));
}

// Without the input file nothing can be marked, and the summary says so.
TEST(PriorOnly, WithoutTheInputTheSummarySaysNothingIsMarked) {
  clit::TempDir dir("noinput");
  const std::string mat = clit::write_input(dir.path);
  mrbt::CommandResult r =
      mrbt::run_command(clit::runner() + " run " + q(mat) + " --seed 2 --dir " + q(dir.path + "/run"));
  ASSERT_EQ(r.exit_status, 0) << r.err;
  std::remove(mat.c_str());
  r = mrbt::run_command(clit::runner() + " summary " + q(dir.path + "/run"));
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_FALSE(contains(r.out, "prior only:")) << r.out;
  EXPECT_TRUE(contains(r.out, "note: the run's input file is not known or not usable (give --input FILE.mat)")) << r.out;
}

}  // namespace
