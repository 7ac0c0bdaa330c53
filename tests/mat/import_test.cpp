// The import of long tables: cells against hand-built expectations of the same data, value by
// value; the sidecar read back; SPSS and Stata files written by R's haven import to the CSV's
// cells; every refused table by its message; the command's files run.
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/usage.h"
#include "support/cli_test_util.h"
#include "driver/inputs.h"
#include "mat/import.h"
#include "posterior/results.h"
#include "mat/matfile.h"

namespace {

using clit::q;
// NaN compares unequal even to itself, so an expected list that holds it must go through
// expect_cell, which tests such elements with isnan.
const double NaN = std::nan("");

// Binary mode puts the bytes on disk as given, so line ends, a byte-order mark and zero bytes
// reach the importer unchanged. The stream closes when the function returns, so the file is
// complete before the caller imports it.
void write_text(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
}

// Three subjects, rows in no order: the header's first item and the second subject's id hold
// commas (quoted), item b is missing as NA and as an empty field, item c as NA; subject C has
// one occasion.
const char* const kTable =
    "id,time,\"item, one\",b,c,grp,u1,u2\n"
    "\"B, the second\",3,2.0,NA,5.0,1,0,1\n"
    "A,2,1.5,,4.0,0,1,0\n"
    "A,0,1.0,2.0,3.0,0,1,1\n"
    "\"B, the second\",1,3.0,4.0,6.0,1,1,0\n"
    "C,7,0.5,1.0,NA,2,0,0\n"
    "A,1,1.2,2.5,3.5,0,0,1\n";

// Returns a fresh set on each call, so a test can change its copy without touching the next case.
// Time scale, maximum step and inputs stay at their defaults here, and the tests that need them
// set them afterwards. The item named "item, one" has to match the header's quoted field with its
// comma.
mrb::ImportOptions options_for(const std::string& table) {
  mrb::ImportOptions o;
  o.table = table;
  o.subject = "id";
  o.time = "time";
  o.items = {"item, one", "b", "c"};
  o.covariates = {"grp"};
  o.steps = 2;
  o.iterations = 40;
  o.burn_in = 10;
  return o;
}

// Cells compared value by value; NaN matches NaN.
void expect_cell(const mrb::MatArray& got, std::size_t rows, std::size_t cols, const std::vector<double>& want,
                 const std::string& what) {
  // Adds the cell's description to each failure below, because one test compares dozens of cells
  // through this same helper.
  SCOPED_TRACE(what);
  EXPECT_EQ(got.rows, rows);
  EXPECT_EQ(got.cols, cols);
  // The size check must come before the loop, which indexes got.values by the length of want. A
  // failed ASSERT leaves only this helper, so the calling test goes on to its next cell.
  ASSERT_EQ(got.values.size(), want.size());
  for (std::size_t k = 0; k < want.size(); ++k) {
    // Tested by the expected element: where NaN is wanted the imported value must be NaN too.
    // Where a number is wanted the comparison is exact, and an unexpected NaN fails it because NaN
    // equals nothing.
    if (std::isnan(want[k])) EXPECT_TRUE(std::isnan(got.values[k])) << "element " << k << " is " << got.values[k];
    else EXPECT_EQ(got.values[k], want[k]) << "element " << k;
  }
}

// The first list is the reference: shape and values come from a, and b is judged against them. The
// lists must be equally long before any cell is indexed, and cells are reported counting from 1.
void expect_same_cells(const std::vector<mrb::MatArray>& a, const std::vector<mrb::MatArray>& b, const std::string& what) {
  ASSERT_EQ(a.size(), b.size()) << what;
  for (std::size_t k = 0; k < a.size(); ++k)
    expect_cell(b[k], a[k].rows, a[k].cols, a[k].values, what + ", cell " + std::to_string(k + 1));
}

// The grid cells of the table as the import should build them.
struct Grid {
  // Written as the command-line options that tweak stands for, and used only to label failures.
  std::string name;
  std::function<void(mrb::ImportOptions&)> tweak;
  // Grid points of the longest subject, the starting point included. Subject A has two intervals
  // of length 1: with 2 steps each that is 2 * 2 + 1 = 5 points, and with a maximum step of 0.4
  // each interval needs 3 steps (1 / 0.4 = 2.5, rounded up), giving 2 * 3 + 1 = 7.
  std::size_t npt0;
  // All three are stored column by column. dt has npt0 - 1 entries per subject, padded with 0: B's
  // interval of 2 in 2 steps gives 1, 1, 0, 0. obsidx runs over the subjects within each occasion,
  // so 0, 0, 0, 2, 2, 0, 0, 4, 0 puts A's third occasion at grid point 4. U holds two values per
  // step, which are 1 on used steps when no inputs are named and 0 on padding.
  std::vector<double> dt, obsidx, U;  // cells 3, 25, 26
};

// Imports one table under four grid settings and compares the result with numbers worked out by
// hand. Only step lengths, grid indices and inputs may differ between the settings; scalars,
// measurements, covariates and the measurement model are expected to stay the same. The starting
// paths are then recomputed from the expected measurements and looked up through the expected grid
// indices.
TEST(Import, BuildsTheCellsOfAHandBuiltExpectation) {
  clit::TempDir dir("import");
  const std::string table = dir.path + "/t.csv";
  write_text(table, kTable);
  // Subjects in the order they first appear: "B, the second" (times 1, 3), A (0, 1, 2), C (7).
  const std::vector<Grid> grids = {
      {"--steps 2", [](mrb::ImportOptions&) {}, 5,
       {1, 1, 0, 0, 0.5, 0.5, 0.5, 0.5, 0, 0, 0, 0},
       {0, 0, 0, 2, 2, 0, 0, 4, 0},
       {1, 1, 1, 1, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"--steps 2 --time-scale 2", [](mrb::ImportOptions& o) { o.time_scale = 2; }, 5,
       {0.5, 0.5, 0, 0, 0.25, 0.25, 0.25, 0.25, 0, 0, 0, 0},
       {0, 0, 0, 2, 2, 0, 0, 4, 0},
       {1, 1, 1, 1, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"--max-step 0.4", [](mrb::ImportOptions& o) { o.max_step = 0.4; }, 7,
       {0.4, 0.4, 0.4, 0.4, 0.4, 0, 1.0 / 3, 1.0 / 3, 1.0 / 3, 1.0 / 3, 1.0 / 3, 1.0 / 3, 0, 0, 0, 0, 0, 0},
       {0, 0, 0, 5, 3, 0, 0, 6, 0},
       {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"--steps 2 --inputs u1,u2", [](mrb::ImportOptions& o) { o.inputs = {"u1", "u2"}; }, 5,
       {1, 1, 0, 0, 0.5, 0.5, 0.5, 0.5, 0, 0, 0, 0},
       {0, 0, 0, 2, 2, 0, 0, 4, 0},
       // B's one interval starts at its row 4 (u 1, 0); A's at row 3 (1, 1), then row 6 (0, 1).
       {1, 0, 1, 0, 0, 0, 0, 0, 1, 1, 1, 1, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  // Items per occasion slot (3 slots per subject), unused slots 0.
  const std::vector<double> yobs = {3, 4, 6, 2, NaN, 5, 0, 0, 0,
                                    1, 2, 3, 1.2, 2.5, 3.5, 1.5, NaN, 4,
                                    0.5, 1, NaN, 0, 0, 0, 0, 0, 0};
  // Seven covariate slots per subject, one subject after another. Only grp is named, so it fills
  // the first slot of each: 1 for B, 0 for A and 2 for C, the last at position 14 counting from 0.
  const std::vector<double> X = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0};
  for (const Grid& g : grids) {
    SCOPED_TRACE(g.name);
    mrb::ImportOptions o = options_for(table);
    // Applied to options built anew for this grid, so a time scale or step limit from one entry
    // cannot carry over to the next.
    g.tweak(o);
    const mrb::Imported im = mrb::import_table(o);
    ASSERT_EQ(im.subjects.size(), 3u);
    EXPECT_EQ(im.subjects[0].id, "B, the second");
    EXPECT_EQ(im.subjects[1].id, "A");
    EXPECT_EQ(im.subjects[2].id, "C");
    EXPECT_EQ(im.subjects[1].rows, (std::vector<std::size_t>{2, 5, 1}));  // 0-based rows, by time
    // Item b is missing twice, once as NA and once as an empty field, and item c once. All three
    // count alike.
    EXPECT_EQ(im.missing, 3u);
    // The same sixteen values are expected for every grid, so neither the step rule, the time
    // scale nor the named inputs may alter a scalar. The leading 40 and 10 are the iterations and
    // burn-in from options_for.
    const std::vector<double> scalars = {40, 10, 3, 1, 2, 43, 0.9, 2, 3, 1, 0, 0, 0.5, 1, 7, 2};
    ASSERT_EQ(im.scalars.size(), 16u);
    for (int k = 0; k < 16; ++k) expect_cell(im.scalars[k], 1, 1, {scalars[k]}, "scalar " + std::to_string(k + 1));
    // Stops here if the count is wrong, since the checks below index cells directly. The vector
    // counts from 0, so data[2] is cell 3 and data[25] is cell 26.
    ASSERT_EQ(im.data.size(), 26u);
    expect_cell(im.data[2], g.npt0 - 1, 3, g.dt, "step lengths");
    expect_cell(im.data[15], 3, 9, yobs, "measurements");
    // One fewer than each subject's occasions: B has 2, A has 3 and C has 1, giving 1, 2 and 0. A
    // subject seen once has no interval and so no steps on the grid.
    expect_cell(im.data[21], 3, 1, {1, 2, 0}, "intervals");
    expect_cell(im.data[23], 7, 3, X, "covariates");
    expect_cell(im.data[24], 3, 3, g.obsidx, "grid indices");
    expect_cell(im.data[25], 2, 3 * (g.npt0 - 1), g.U, "inputs");

    // Measurement model: the first item's intercept and loading held at its mean and sd.
    const double mean0 = (3 + 2 + 1 + 1.2 + 1.5 + 0.5) / 6, mean_b = (4 + 2 + 2.5 + 1) / 4;
    // Missing values are left out of both the sum and the divisor: the first item averages 9.2 /
    // 6, about 1.533, while b has only four observed values and averages 9.5 / 4 = 2.375.
    EXPECT_DOUBLE_EQ(im.data[11].values[0], mean0);
    EXPECT_DOUBLE_EQ(im.data[11].values[1], mean_b);
    // A 0 marks a held value and a 1 a free one. The first item's loading and intercept are both
    // held, which fixes the scale and the origin of the latent variable.
    expect_cell(im.data[10], 3, 1, {0, 1, 1}, "loading pattern");
    expect_cell(im.data[12], 3, 1, {0, 1, 1}, "intercepts free");
    double ss = 0;
    for (double v : {3.0, 2.0, 1.0, 1.2, 1.5, 0.5}) ss += (v - mean0) * (v - mean0);
    // The sample standard deviation, with n - 1 in the divisor: six observed values give a sum of
    // squares of about 3.833, and the root of 3.833 / 5 is about 0.876.
    EXPECT_DOUBLE_EQ(im.data[9].values[0], std::sqrt(ss / 5));

    // Starting latent values: the mean of the standardised observed items at each occasion,
    // and the paths straight lines through them on the grid.
    const std::vector<double>& e = im.data[20].values;
    for (std::size_t i = 0; i < 3; ++i)
      for (std::size_t v = 0; v < im.subjects[i].rows.size(); ++v) {
        double sum = 0;
        int n = 0;
        for (int m = 0; m < 3; ++m) {
          // Finds item m in slot i * 3 + v, three items to a slot. For subject C (i = 2, v = 0)
          // that is slot 6, elements 18 to 20: 0.5, 1 and NaN, so its start averages two items
          // only.
          const double y = yobs[(i * 3 + v) * 3 + m];
          if (std::isnan(y)) continue;
          sum += (y - im.data[11].values[m]) / im.data[9].values[m];
          ++n;
        }
        // The importer may add the terms in another order than this loop, so the mean is compared
        // within a small tolerance. Each occasion of this table has at least one observed item, so
        // n is never 0.
        EXPECT_NEAR(e[i * 3 + v], sum / n, 1e-12) << "subject " << i << ", occasion " << v;
        // Occasions are the columns here, hence i + 3 * v, whereas the starting values use i * 3 +
        // v. For A's third occasion element 7 gives point 4 with 2 steps per interval, and the
        // path value is then at 1 * 5 + 4 = 9.
        const std::size_t k = static_cast<std::size_t>(g.obsidx[i + 3 * v]);
        EXPECT_EQ(im.data[0].values[i * g.npt0 + k], e[i * 3 + v]);
        if (v > 0) {  // the midpoint of the interval before, on the path
          const std::size_t k0 = static_cast<std::size_t>(g.obsidx[i + 3 * (v - 1)]);
          // A grid point lies exactly halfway only when the interval has an even number of steps.
          // With 2 steps between points 2 and 4 the check falls on point 3; the intervals of 5 and
          // 3 steps under the 0.4 limit are skipped.
          if ((k - k0) % 2 == 0) {
            EXPECT_NEAR(im.data[0].values[i * g.npt0 + (k0 + k) / 2], 0.5 * (e[i * 3 + v - 1] + e[i * 3 + v]), 1e-12);
          }
        }
      }
    // The starting parameters are the prior means, inside every block's constraint.
    for (int k = 0; k < 43; ++k) EXPECT_EQ(im.data[1].values[k], im.data[6].values[k]) << "para " << k + 1;
  }
}

// An item that falls as the first rises starts with a negative loading and prior mean, so
// that its standardised values point the same way as the others'.
TEST(Import, AnItemAgainstTheFirstLoadsNegatively) {
  clit::TempDir dir("import");
  const std::string table = dir.path + "/t.csv";
  // Across the four rows a and up rise together while down falls from 5 to 1, so only the third
  // item should get a negative sign.
  write_text(table, "id,time,a,up,down\nA,0,1,10,5\nA,1,2,12,3\nB,0,3,14,2\nB,2,4,16,1\n");
  mrb::ImportOptions o;
  o.table = table;
  o.subject = "id";
  o.time = "time";
  o.items = {"a", "up", "down"};
  const mrb::Imported im = mrb::import_table(o);
  EXPECT_EQ(im.item_sign, (std::vector<double>{1, 1, -1}));
  EXPECT_GT(im.data[9].values[1], 0.0);
  EXPECT_LT(im.data[9].values[2], 0.0);
  // The prior mean has to carry the same sign as the starting loading, or the prior would pull the
  // item towards the opposite direction.
  EXPECT_EQ(im.data[17].values[2], im.data[9].values[2]);  // loading prior mean
  // Each occasion's start: the three standardised items agree in sign.
  for (std::size_t slot : {0u, 1u, 2u, 3u}) {
    // Two subjects with two occasions each fill all four slots, so the loop meets no padding.
    const std::vector<double>& y = im.data[15].values;
    double z[3];
    // Dividing by a negative loading turns the item round. In the first slot a is 1 against a mean
    // of 2.5 and down is 5 against 2.75: their deviations have opposite signs, but the
    // standardised values are both negative.
    for (int m = 0; m < 3; ++m) z[m] = (y[slot * 3 + m] - im.data[11].values[m]) / im.data[9].values[m];
    // A positive product means the two values agree in sign. The strict comparison works because
    // no value in this table equals its item's mean.
    EXPECT_GT(z[1] * z[0], 0.0) << "slot " << slot;
    EXPECT_GT(z[2] * z[0], 0.0) << "slot " << slot;
  }
}

// The same data as a CSV with Windows line ends, a byte-order mark and a line break inside a
// quoted id, and as tab-separated text: the same cells, the id kept whole.
TEST(Import, TextTablesOfEveryKindGiveTheSameCells) {
  clit::TempDir dir("import");
  auto options = [&](const std::string& file) {
    mrb::ImportOptions o;
    o.table = dir.path + "/" + file;
    o.subject = "id";
    o.time = "time";
    o.items = {"a", "b", "c"};
    return o;
  };
  write_text(dir.path + "/plain.csv", "id,time,a,b,c\nX Y,0,1,2,3\nX Y,1,2,3,5\nZ,0,3,1,4\nZ,2,4,5,6\n");
  // If the three bytes of the byte-order mark stayed in the header, the first column would not
  // match "id". The line break inside the quotes is a bare newline, unlike the record ends, and
  // must not split the row.
  write_text(dir.path + "/windows.csv",
             "\xEF\xBB\xBFid,time,a,b,c\r\n\"X\nY\",0,1,2,3\r\n\"X\nY\",1,2,3,5\r\nZ,0,3,1,4\r\nZ,2,4,5,6\r\n");
  write_text(dir.path + "/tabs.tsv", "id\ttime\ta\tb\tc\nX Y\t0\t1\t2\t3\nX Y\t1\t2\t3\t5\nZ\t0\t3\t1\t4\nZ\t2\t4\t5\t6\n");
  const mrb::Imported plain = mrb::import_table(options("plain.csv"));
  for (const char* file : {"windows.csv", "tabs.tsv"}) {
    SCOPED_TRACE(file);
    const mrb::Imported im = mrb::import_table(options(file));
    // The windows file has a different id text, yet its data cells must equal the plain file's:
    // ids may group rows but must not reach the numeric cells.
    expect_same_cells(plain.data, im.data, file);
    ASSERT_EQ(im.subjects.size(), 2u);
    EXPECT_EQ(im.subjects[0].id, std::string(file) == "windows.csv" ? "X\nY" : "X Y");
  }
}

TEST(Import, WritesTheCellsAndASidecarThatReadBack) {
  clit::TempDir dir("import");
  const std::string table = dir.path + "/t.csv";
  write_text(table, kTable);
  mrb::ImportOptions o = options_for(table);
  o.time_scale = 2;
  o.time_unit = "fortnights";
  const mrb::Imported im = mrb::import_table(o);
  const std::string out = dir.path + "/in.mat";
  // Each format overwrites the same path, so every pass reads the file just written. The sidecar
  // checked after the loop is the one from the last write.
  for (mrb::MatFormat f : {mrb::MatFormat::V5, mrb::MatFormat::V7, mrb::MatFormat::V73}) {
    mrb::write_import(im, out, f);
    auto in = mrb::read_mat_inputs("run", out);
    ASSERT_EQ(in->data.elems.size(), 26u);
    for (int k = 0; k < 26; ++k) {
      const mrb::ArrayView& a = in->data.elems[k];
      // Copies the view's elements into an array that expect_cell accepts, so missing measurements
      // can match as NaN after the round trip.
      mrb::MatArray got(a.rows, a.cols, std::vector<double>(a.data, a.data + a.numel));
      expect_cell(got, im.data[k].rows, im.data[k].cols, im.data[k].values, "read back, data " + std::to_string(k + 1));
    }
    for (int k = 0; k < 16; ++k) EXPECT_EQ(in->scalars.elems[k].scalar, im.scalars[k].values[0]);
  }
  // The ending .mat is dropped in either letter case before .names.json is added, and a name
  // without that ending only gains the suffix.
  EXPECT_EQ(mrb::sidecar_path(out), dir.path + "/in.names.json");
  EXPECT_EQ(mrb::sidecar_path("x/run.MAT"), "x/run.names.json");
  EXPECT_EQ(mrb::sidecar_path("inputs"), "inputs.names.json");
  const mrb::NamesSidecar n = mrb::read_names_sidecar(mrb::sidecar_path(out));
  EXPECT_EQ(n.subjects, (std::vector<std::string>{"B, the second", "A", "C"}));
  EXPECT_EQ(n.items, o.items);
  EXPECT_EQ(n.covariates, (std::vector<std::string>{"grp"}));
  EXPECT_TRUE(n.inputs.empty());
  // Each subject's first time in the table's own units, not divided by the time scale of 2: C's
  // origin stays 7 rather than 3.5. Adding it back relates grid times to the table's times.
  EXPECT_EQ(n.origins, (std::vector<double>{1, 0, 7}));
  EXPECT_EQ(n.occasions, (std::vector<int>{2, 3, 1}));
  EXPECT_EQ(n.time_column, "time");
  EXPECT_EQ(n.time_unit, "fortnights");
  EXPECT_EQ(n.time_scale, 2.0);
  EXPECT_EQ(n.steps, 2);
  // Zero records that the grid came from a fixed number of steps and not from a maximum step.
  EXPECT_EQ(n.max_step, 0.0);
  EXPECT_EQ(n.subject_column, "id");
  EXPECT_EQ(n.table_format, "CSV");
  EXPECT_EQ(n.iterations, 40);
  EXPECT_EQ(n.burn_in, 10);
  EXPECT_EQ(n.resolutions, 2);
}

TEST(Import, RefusesABrokenSidecarByName) {
  clit::TempDir dir("import");
  // Left without its closing brace on purpose, so that each case can append its own members and
  // close the object.
  const std::string good_start = "{\"format\": \"mrbridge-import-names\", \"version\": 1";
  const struct {
    const char* name;
    // The message is a fragment searched for in the error text. Each case breaks at a different
    // stage: parsing, the format name, the version, a required member, and the type of that
    // member's elements.
    std::string text, message;
  } cases[] = {
      {"not JSON", "{\"format\": ", "not JSON"},
      {"another file", "{\"format\": \"other\"}", "not an import names file"},
      {"a later version", "{\"format\": \"mrbridge-import-names\", \"version\": 9}", "version 9 is not known"},
      {"no subjects", good_start + ", \"table\": {\"path\": \"t\", \"format\": \"CSV\"}}", "\"subjects\" is missing"},
      {"ids not text", good_start + ", \"table\": {\"path\": \"t\", \"format\": \"CSV\"}, \"subjects\": [1]}",
       "\"subjects\" must be an array of strings"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.path + "/x.names.json";
    write_text(path, c.text);
    try {
      mrb::read_names_sidecar(path);
      // Reached only if the broken file was read without an exception, which would otherwise let
      // the case pass unnoticed.
      ADD_FAILURE() << "accepted";
    } catch (const mrb::Error& e) {
      EXPECT_TRUE(clit::contains(e.what(), c.message)) << e.what();
      // The error must also give the file's path, so that a user with several sidecars can tell
      // which one is broken.
      EXPECT_TRUE(clit::contains(e.what(), path)) << e.what();
    }
  }
}

// Every refused table or option, by its message.
TEST(Import, RefusesBadTablesNamingWhatAndWhere) {
  clit::TempDir dir("import");
  // For cases whose fault lies in the table itself: the options stay at subject id, time and the
  // single item a.
  auto none = [](mrb::ImportOptions&) {};
  const struct {
    const char* name;
    // The binary case gives its length, 13, because building the string from the literal alone
    // would stop at the zero byte that follows the ten characters of text.
    std::string file, text;
    std::function<void(mrb::ImportOptions&)> tweak;
    std::string message;
  } cases[] = {
      {"equal times", "t.csv", "id,time,a\nA,0,1\nB,0,2\nA,1,3\nA,0,4\n", none,
       "subject 'A' has two occasions at time 0 (row 1 (line 2) and row 4 (line 5))"},
      {"a covariate that changes", "t.csv", "id,time,a,age\nA,0,1,30\nA,1,2,\nA,2,3,31\n",
       [](mrb::ImportOptions& o) { o.covariates = {"age"}; },
       "covariate 'age' changes within subject 'A': 30 in row 1 (line 2), 31 in row 3 (line 4)"},
      {"a covariate never given", "t.csv", "id,time,a,age\nA,0,1,30\nB,1,2,NA\nB,2,3,\n",
       [](mrb::ImportOptions& o) { o.covariates = {"age"}; }, "subject 'B' has no value of covariate 'age'"},
      {"an unknown column", "t.csv", "id,time,a\nA,0,1\n", [](mrb::ImportOptions& o) { o.items = {"a", "albumin"}; },
       "column 'albumin' is not in the header of"},
      {"an unknown column in a header-only table", "t.csv", "id,time,a\n",
       [](mrb::ImportOptions& o) { o.time = "day"; }, "column 'day' is not in the header"},
      {"a non-numeric item", "t.csv", "id,time,a\nA,0,1\nA,1,high\n", none,
       "row 2 (line 3), column 'a' (item): 'high' is not a number"},
      {"a non-numeric time", "t.csv", "id,time,a\nA,0,1\nA,soon,2\n", none,
       "row 2 (line 3), column 'time' (time): 'soon' is not a number"},
      {"a missing time", "t.csv", "id,time,a\nA,0,1\nA,NA,2\n", none,
       "subject 'A', row 2 (line 3): the time (column 'time') is missing"},
      {"a missing id", "t.csv", "id,time,a\nA,0,1\n,1,2\n", none, "row 2 (line 3): the subject id (column 'id') is missing"},
      {"an empty file", "t.csv", "", none, "is empty: it needs a header row and data rows"},
      {"only a header", "t.csv", "id,time,a\n", none, "has no data rows (only a header)"},
      {"a short row", "t.csv", "id,time,a\nA,0,1\nA,1\n", none, "row 2 (line 3) of"},
      {"an unclosed quote", "t.csv", "id,time,a\nA,0,\"1\n", none, "is not a well-formed CSV table"},
      {"a binary file", "t.csv", std::string("MATLAB 5.0\0\x01\x02", 13), none, "is not a CSV table: it holds binary data"},
      {"a text file named .sav", "t.sav", "id,time,a\nA,0,1\n", none, "is not a readable SPSS file"},
      {"a text file named .dta", "t.dta", "id,time,a\nA,0,1\n", none, "is not a readable Stata file"},
      {"an unknown format", "t.xlsx", "id,time,a\nA,0,1\n", none, "cannot tell the format of table"},
      {"an item never observed", "t.csv", "id,time,a,b\nA,0,1,NA\nA,1,2,\n",
       [](mrb::ImportOptions& o) { o.items = {"a", "b"}; }, "item 'b' has no observed value"},
      {"a constant item", "t.csv", "id,time,a\nA,0,1\nA,1,1\n", none, "item 'a' has the same value (1) wherever"},
      {"a missing input", "t.csv", "id,time,a,u,w\nA,0,1,1,NA\nA,1,2,1,1\n",
       [](mrb::ImportOptions& o) { o.inputs = {"u", "w"}; }, "subject 'A', row 1 (line 2): input 'w' is missing"},
      {"one input", "t.csv", "id,time,a,u\nA,0,1,1\nA,1,2,1\n", [](mrb::ImportOptions& o) { o.inputs = {"u"}; },
       "--inputs needs exactly 2 columns"},
      {"eight covariates", "t.csv", "id,time,a\nA,0,1\n",
       [](mrb::ImportOptions& o) { o.covariates = {"c1", "c2", "c3", "c4", "c5", "c6", "c7", "c8"}; },
       "--covariates names 8 columns; the model has 7 covariate slots"},
      {"one column in two roles", "t.csv", "id,time,a\nA,0,1\n", [](mrb::ImportOptions& o) { o.covariates = {"a"}; },
       "column 'a' is named twice (--items and --covariates)"},
      {"a column named twice in the header", "t.csv", "id,time,a,a\nA,0,1,2\n", none,
       "column 'a' appears 2 times in the header"},
      {"a file that is not there", "absent.csv", "", none, "cannot open table"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.path + "/" + c.file;
    // The absent file is the one case where nothing may be written, since the refusal under test
    // is the failed open.
    if (c.file != "absent.csv") write_text(path, c.text);
    mrb::ImportOptions o;
    o.table = path;
    o.subject = "id";
    o.time = "time";
    o.items = {"a"};
    // Runs after the defaults are set, so a case can replace the items or the time column as well
    // as add covariates and inputs.
    c.tweak(o);
    try {
      mrb::import_table(o);
      ADD_FAILURE() << "accepted";
    } catch (const mrb::UsageError& e) {
      EXPECT_TRUE(clit::contains(e.what(), c.message)) << e.what();
      // Bad tables are raised as usage errors that carry the command's name, unlike a broken
      // sidecar, which is caught as a plain mrb::Error. Another exception type would escape this
      // handler and fail the test.
      EXPECT_EQ(e.command(), "import");
    }
    // Most cases share the name t.csv; removing it keeps one case's table from being read by
    // another.
    std::remove(path.c_str());
  }
}

// SPSS, Stata and SAS files of the same data, written by R's haven, import to the CSV's cells.
TEST(Import, SpssStataAndSasFilesImportToTheCellsOfTheCsv) {
  // Loading the package is tried first, so a machine without R or haven skips the test rather than
  // failing it.
  if (mrbt::run_command("Rscript -e 'library(haven)' >/dev/null 2>&1").exit_status != 0)
    GTEST_SKIP() << "Rscript with R's haven package (Debian r-cran-haven) is not installed";
  clit::TempDir dir("import");
  const std::string csv = dir.path + "/t.csv";
  // Names SPSS and Stata accept; ids as text, missing values as NA and empty fields.
  std::string text = kTable;
  // Replaces the header up to, but not including, its newline, so the data rows stay as in kTable.
  // The first item's name held a comma and a space and becomes item1, which the options must then
  // name.
  text.replace(0, text.find('\n'), "id,time,item1,b,c,grp,u1,u2");
  write_text(csv, text);
  const std::string script =
      "library(haven); d <- read.csv('" + csv + "', na.strings = c('NA', ''), stringsAsFactors = FALSE); "
      "write_sav(d, '" + dir.path + "/t.sav'); write_dta(d, '" + dir.path + "/t.dta'); "
      "suppressWarnings(write_sas(d, '" + dir.path + "/t.sas7bdat'))";
  const mrbt::CommandResult r = mrbt::run_command("Rscript -e " + q(script));
  ASSERT_EQ(r.exit_status, 0) << r.err;
  mrb::ImportOptions o = options_for(csv);
  o.items = {"item1", "b", "c"};
  o.inputs = {"u1", "u2"};
  const mrb::Imported from_csv = mrb::import_table(o);
  for (const char* ext : {"sav", "dta", "sas7bdat"}) {
    SCOPED_TRACE(ext);
    o.table = dir.path + "/t." + ext;
    const mrb::Imported im = mrb::import_table(o);
    ASSERT_EQ(im.subjects.size(), from_csv.subjects.size());
    for (std::size_t i = 0; i < im.subjects.size(); ++i) EXPECT_EQ(im.subjects[i].id, from_csv.subjects[i].id);
    // Missing values take a different form in each format, so equal counts show that they are all
    // recognised as missing.
    EXPECT_EQ(im.missing, from_csv.missing);
    expect_same_cells(from_csv.scalars, im.scalars, std::string(ext) + " scalars");
    expect_same_cells(from_csv.data, im.data, std::string(ext) + " data");
    // A column the file does not have is named as in a CSV.
    mrb::ImportOptions wrong = o;
    // Set on a copy, so the options for the next file type do not keep the unknown column.
    wrong.covariates = {"age"};
    try {
      mrb::import_table(wrong);
      ADD_FAILURE() << "accepted a column that is not there";
    } catch (const mrb::UsageError& e) {
      EXPECT_TRUE(clit::contains(e.what(), "column 'age' is not in the header of")) << e.what();
    }
  }
}

// The command: usage errors exit 64 before anything is written; a complete table runs.
TEST(Import, CommandRefusesBeforeWritingAndItsFileRuns) {
  clit::TempDir dir("import");
  const std::string table = dir.path + "/full.csv";
  // Four subjects, four occasions each, rows listed occasion by occasion; no missing values.
  std::string text = "subject,day,y1,y2,y3,sex\n";
  const double level[4] = {-1.0, -0.3, 0.4, 1.2};
  // Occasions are written last to first, so the importer has to sort each subject by day. Within
  // an occasion s1 comes first, which fixes the subject order checked further down.
  for (int v = 3; v >= 0; --v)
    for (int i = 0; i < 4; ++i) {
      // A level per subject plus a trend that falls for even i and rises for odd i, with a small
      // repeating offset. For i = 0 and v = 3 it is -1.0 - 0.6 + 0 = -1.6.
      const double e = level[i] + 0.2 * v * (i % 2 ? 1 : -1) + 0.05 * ((i + v) % 3);
      // All subjects start at day 0, and later days shift by 7 per subject: for i = 1 and v = 3
      // the day is 90 + 7 = 97. This gives the subjects intervals of different lengths. Of the
      // items, y2 rises with the level and y3 falls with it.
      text += "s" + std::to_string(i + 1) + "," + std::to_string(30 * v + 7 * i * (v > 0)) + "," +
              std::to_string(e) + "," + std::to_string(2 + 0.5 * e + 0.03 * v) + "," +
              std::to_string(-1 - e + 0.02 * i) + "," + std::to_string(i % 2) + "\n";
    }
  write_text(table, text);
  const std::string out = dir.path + "/in.mat";
  // Leaves out --out, so that one case can test its absence; the others add it themselves.
  const std::string base = clit::runner() + " import " + q(table) + " --subject subject --time day --items y1,y2,y3";

  const struct {
    const char* name;
    std::string args, message;
  } bad[] = {
      {"unknown column", " --covariates sex,smoker", "column 'smoker' is not in the header of"},
      {"steps and max-step", " --steps 3 --max-step 0.5", "--steps and --max-step cannot be combined"},
      {"a bad time scale", " --time-scale 0", "--time-scale needs a positive number, got '0'"},
      {"an empty item name", " --items y1,,y3", "--items needs column names separated by commas"},
      {"no out", "", "option --out FILE.mat is required"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.name);
    // strcmp returns 0 only for an equal name, so every case but "no out" gets the option.
    const std::string outs = std::strcmp(c.name, "no out") ? " --out " + q(out) : "";
    const mrbt::CommandResult r = mrbt::run_command(base + c.args + outs);
    EXPECT_EQ(r.exit_status, 64) << r.err;
    EXPECT_TRUE(clit::contains(r.err, c.message)) << r.err;
    // Both output files must be absent. This loop has to run before the successful import below,
    // which writes to the same path.
    EXPECT_FALSE(mrbt::file_exists(out));
    EXPECT_FALSE(mrbt::file_exists(mrb::sidecar_path(out)));
  }

  const mrbt::CommandResult r = mrbt::run_command(base + " --covariates sex --time-scale 30 --time-unit months"
                                                  " --max-step 0.25 --iterations 30 --burn-in 10 --out " + q(out));
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_TRUE(clit::contains(r.out, "4 subjects, up to 4 occasions each, 3 items (0 values missing)")) << r.out;
  // From here the imported file is taken through the run's own reader and input checks, and after
  // that through a real run.
  auto in = mrb::read_mat_inputs("run", out);
  const mrb::RunInputs ri = mrb::read_inputs(in->scalars, in->data);  // the run's own checks
  EXPECT_EQ(ri.nsub, 4);
  EXPECT_EQ(ri.maxocc, 4);
  EXPECT_EQ(ri.ny, 3);
  EXPECT_EQ(mrb::read_names_sidecar(mrb::sidecar_path(out)).subjects,
            (std::vector<std::string>{"s1", "s2", "s3", "s4"}));
  const mrbt::CommandResult run = mrbt::run_command(clit::runner() + " run " + q(out) + " --seed 1 --dir " +
                                                    q(dir.path + "/D") + " > /dev/null");
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_TRUE(mrbt::file_exists(dir.path + "/D/Epara1.txt"));
}

// Tables of one and of two items, a measurement missing in each, import and run with both
// samplers, and every item's intercept, loading and error variance has its column; a free
// intercept of the second item moves.
TEST(Import, OneAndTwoItemsRun) {
  clit::TempDir dir("import");
  const struct {
    const char* header;
    // One measurement is NA in each table. With a single item this leaves subject 3 with nothing
    // observed at t = 1, while with two items subject 2 still has a at t = 1.5.
    std::vector<std::string> rows;
    int ny;
  } cases[] = {
      {"id,t,a", {"1,0,1", "1,1,2", "1,2,1.5", "2,0,0.3", "2,1.5,1", "2,3,2", "3,0,1", "3,1,NA", "3,2,2"}, 1},
      {"id,t,a,b", {"1,0,1,2", "1,1,2,3", "1,2,1.5,2", "2,0,0.3,1", "2,1.5,1,NA", "2,3,2,1"}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ny);
    std::string text = std::string(c.header) + "\n";
    for (const std::string& r : c.rows) text += r + "\n";
    const std::string table = dir.path + "/t" + std::to_string(c.ny) + ".csv";
    write_text(table, text);
    const std::string out = dir.path + "/in" + std::to_string(c.ny) + ".mat";
    const mrbt::CommandResult r = mrbt::run_command(clit::runner() + " import " + q(table) + " --subject id --time t --items " +
                                                    (c.ny == 1 ? "a" : "a,b") + " --iterations 40 --burn-in 20 --out " + q(out));
    ASSERT_EQ(r.exit_status, 0) << r.err;
    for (const char* sampler : {"standard", "efficient"}) {
      SCOPED_TRACE(sampler);
      // The directory name holds both the item count and the sampler, so the files read below can
      // only come from this run.
      const std::string d = dir.path + "/D" + std::to_string(c.ny) + sampler;
      const mrbt::CommandResult run = mrbt::run_command(clit::runner() + " run " + q(out) + " --seed 3 --sampler " +
                                                        sampler + " --dir " + q(d) + " > /dev/null");
      ASSERT_EQ(run.exit_status, 0) << run.err;
      for (const char* f : {"/Emu1.txt", "/ESIG1.txt"}) {
        const mrb::Table t = mrb::read_table(d + f);
        // One column per item, whether its value is held or drawn, so a one-item table must give
        // exactly one column.
        EXPECT_EQ(t.cols, static_cast<std::size_t>(c.ny)) << f;
        // The comparison below starts at the second row and measures it against the first, so a
        // single row could never show movement.
        ASSERT_GT(t.rows, 1u) << f;
        // Column 1, counting from 0, is the second item. Only the two-item table has it, and the
        // first item's intercept is held, so movement is not expected there.
        if (c.ny == 2 && std::string(f) == "/Emu1.txt") {
          bool moved = false;
          for (std::size_t k = 1; k < t.rows; ++k) moved = moved || t.at(k, 1) != t.at(0, 1);
          EXPECT_TRUE(moved) << "the second item's free intercept is drawn";
        }
      }
    }
  }
}

}  // namespace

namespace {

// --fixed-intercepts holds the named items' intercepts (data{13} 0) at their observed means;
// every other intercept but the first item's is free. Bad names are refused before anything is
// written.
TEST(Import, FixedInterceptsAreHeldAndRecorded) {
  clit::TempDir dir("import");
  const std::string table = dir.path + "/five.csv";
  std::string text = "id,t,y1,y2,y3,y4,y5\n";
  for (int i = 0; i < 3; ++i)
    for (int v = 0; v < 3; ++v) {
      text += "p" + std::to_string(i) + "," + std::to_string(v);
      // Gives complete data in which each item grows at its own rate with time. For i = 1, v = 2
      // and m = 3 the value is 0.3 + 0.8 + 0.07 = 1.17.
      for (int m = 0; m < 5; ++m) text += "," + std::to_string(0.3 * i + 0.1 * v * (m + 1) + 0.07 * ((i + m * v) % 3));
      text += "\n";
    }
  write_text(table, text);
  const std::string out = dir.path + "/in.mat";
  const std::string base = clit::runner() + " import " + q(table) + " --subject id --time t --items y1,y2,y3,y4,y5" +
                           " --iterations 20 --out " + q(out);
  const struct {
    std::string args, message;
  } bad[] = {
      {" --fixed-intercepts y9", "--fixed-intercepts names 'y9', which is not one of the --items"},
      {" --fixed-intercepts y1", "--fixed-intercepts names 'y1', the first item, whose intercept is fixed anyway"},
      {" --fixed-intercepts y4,y4", "--fixed-intercepts names 'y4' twice"},
      {" --fixed-intercepts y4,", "--fixed-intercepts needs column names separated by commas"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.args);
    const mrbt::CommandResult r = mrbt::run_command(base + c.args);
    EXPECT_EQ(r.exit_status, 64) << r.err;
    EXPECT_TRUE(clit::contains(r.err, c.message)) << r.err;
    // This holds only because the refused options are tried before any import here succeeds; the
    // cases below write to this path.
    EXPECT_FALSE(mrbt::file_exists(out));
  }

  const struct {
    std::string args;
    // One entry per item in the order of --items, 0 for held and 1 for free. The first is 0 in
    // every case, even when the option is not given.
    std::vector<double> mu_free;
    // The names keep the order typed after the option: y5,y2,y4 is recorded as such, while the
    // flags above follow the item order and read 0, 0, 1, 0, 0.
    std::vector<std::string> recorded;
  } cases[] = {
      {"", {0, 1, 1, 1, 1}, {}},
      {" --fixed-intercepts y5", {0, 1, 1, 1, 0}, {"y5"}},
      {" --fixed-intercepts y5,y2,y4", {0, 0, 1, 0, 0}, {"y5", "y2", "y4"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    // Clears the previous case's file, so the cells read below must come from this import.
    std::remove(out.c_str());
    const mrbt::CommandResult r = mrbt::run_command(base + c.args);
    ASSERT_EQ(r.exit_status, 0) << r.err;
    // Every free intercept is drawn by the run: the import has nothing to warn about.
    EXPECT_FALSE(clit::contains(r.err, "intercept")) << r.err;
    auto in = mrb::read_mat_inputs("run", out);
    const mrb::ArrayView& free = in->data.elems[12];
    // The length is confirmed before the loop reads five elements through the view's raw pointer.
    ASSERT_EQ(free.numel, 5u);
    for (std::size_t m = 0; m < 5; ++m) EXPECT_EQ(free.data[m], c.mu_free[m]) << "item " << m + 1;
    const mrb::NamesSidecar n = mrb::read_names_sidecar(mrb::sidecar_path(out));
    EXPECT_EQ(n.fixed_intercepts, c.recorded);
    // The starting intercepts are the items' observed means either way.
    for (std::size_t m = 0; m < 5; ++m)
      EXPECT_NEAR(in->data.elems[11].data[m], n.items.size() == 5 ? in->data.elems[16].data[m] : 0.0, 0.0);
  }
}

}  // namespace
