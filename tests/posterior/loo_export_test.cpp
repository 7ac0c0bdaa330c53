// The netCDF export's log_likelihood group (from D/log_lik.csv): its dims and coordinates beside
// the posterior group's as xarray reads them, and when the group is left out.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "posterior/loo.h"
#include "support/cli_test_util.h"
#include "summary_fixture.h"

namespace {

using clit::q;

class LogLikExport : public ::testing::Test {
 protected:
  void SetUp() override {
    mrbt::ChainFiles f;
    f.nsave = 120;
    f.make(dir.path + "/chain-1", 1);
    f.make(dir.path + "/chain-2", 2);
    // Every third stored draw of each chain, five subjects (one name with a comma).
    m.chains = 2;
    m.draws = 40;
    m.subjects = 5;
    m.particles = 50;
    m.subject_names = {"101", "102", "a,b", "104", "105"};
    for (int c = 0; c < 2; ++c)
      for (int s = 0; s < 40; ++s) {
        m.iteration.push_back(3L * (s + 1));
        for (int i = 0; i < 5; ++i) {
          m.value.push_back(-10.0 - c - 0.01 * s - 0.25 * i);
          m.mc_sd.push_back(0.1);
        }
      }
    mrb::write_log_lik(dir.path, m, mrb::LogLikOptions{}, mrb::run_digest(dir.path));
  }
  mrbt::CommandResult export_nc(const std::string& res) {
    return mrbt::run_command(clit::runner() + " export " + q(dir.path) + " --format netcdf --resolution " + res);
  }
  clit::TempDir dir{"loo_export"};
  mrb::LogLikMatrix m;
};

TEST_F(LogLikExport, XarrayReadsTheGroupWithThePosteriorsCoordinates) {
  const std::string py = "/usr/bin/python3";
  // xarray is in install-deps (python3-xarray, python3-netcdf4), as for the export's own test.
  if (mrbt::run_command(py + " -c 'import xarray, netCDF4'").exit_status != 0)
    GTEST_SKIP() << py << " cannot import xarray and netCDF4 (Debian: python3-xarray python3-netcdf4)";
  const mrbt::CommandResult e = export_nc("2");
  ASSERT_EQ(e.exit_status, 0) << e.err;
  EXPECT_EQ(e.err.find("log_likelihood"), std::string::npos) << e.err;
  const std::string script =
      "import xarray as xr\n"
      "f = '" + dir.path + "/draws-2.nc'\n"
      "p = xr.open_dataset(f, group='posterior')\n"
      "l = xr.open_dataset(f, group='log_likelihood')\n"
      "print(list(l.data_vars), l['y'].dims, dict(l.sizes))\n"
      "print(list(l['subject'].values))\n"
      "print(list(l['draw'].values[:3]), all(d in list(p['draw'].values) for d in l['draw'].values))\n"
      "print(list(l['chain'].values) == list(p['chain'].values))\n"
      "print(repr(float(l['y'][1, 3, 4])))\n"
      "s = p.sel(draw=l['draw'])\n"
      "print(dict(s.sizes)['draw'], l.attrs['particles'])\n";
  const mrbt::CommandResult r = mrbt::run_command(py + " -c " + q(script));
  ASSERT_EQ(r.exit_status, 0) << r.err;
  std::istringstream in(r.out);
  std::string l;
  std::vector<std::string> lines;
  while (std::getline(in, l)) lines.push_back(l);
  ASSERT_EQ(lines.size(), 6u) << r.out;
  EXPECT_EQ(lines[0], "['y'] ('chain', 'draw', 'subject') {'chain': 2, 'draw': 40, 'subject': 5}");
  EXPECT_EQ(lines[1], "['101', '102', 'a,b', '104', '105']");
  EXPECT_EQ(lines[2], "[2, 5, 8] True");
  EXPECT_EQ(lines[3], "True");
  EXPECT_EQ(std::stod(lines[4]), m.at(1, 3, 4));
  EXPECT_EQ(lines[5], "40 50");
}

// Not the log-likelihood's resolution, or a run that changed since: no group, and a note says why.
TEST_F(LogLikExport, LeftOutWithANoteWhenItDoesNotBelong) {
  mrbt::CommandResult e = export_nc("1");
  ASSERT_EQ(e.exit_status, 0) << e.err;
  EXPECT_TRUE(clit::contains(e.err, "note: no log_likelihood group in " + dir.path +
                                        "/draws-1.nc: the log-likelihood belongs to the last resolution"))
      << e.err;
  // Made from other records than the run's now.
  mrb::write_log_lik(dir.path, m, mrb::LogLikOptions{}, "0123");
  e = export_nc("2");
  ASSERT_EQ(e.exit_status, 0) << e.err;
  EXPECT_TRUE(clit::contains(e.err, "draws-2.nc: log_lik.csv was not made from the run as it is now")) << e.err;
}

}  // namespace
