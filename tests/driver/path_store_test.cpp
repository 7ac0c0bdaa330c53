// The binary path store (one file per resolution, full precision) and the full-precision draws
// file: layout, round trip, continuation, faults, and whole analyses that use them.
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "driver/crossres.h"
#include "driver/draws_csv.h"
#include "driver/grid.h"
#include "driver/path_store.h"
#include "driver/schedule.h"
#include "driver_test_support.h"

namespace {

using mrbt::ExampleInputs;

// Rows of occasion grid indices, as the index tables of a workspace hold them.
struct Occasions {
  // Indices count from 0: the entry for subject i and occasion j is rows[i][j].
  std::vector<std::vector<int>> rows;
  // Holds one address per row, pointing into the buffers of rows. The rows must not be resized
  // after construction, and a copied object would still point into the rows of the original.
  std::vector<int*> ptr;
  explicit Occasions(std::vector<std::vector<int>> r) : rows(std::move(r)) {
    for (auto& x : rows) ptr.push_back(x.data());
  }
  int* const* get() const { return ptr.data(); }
};

// Runs f and hands back the mrb::Error it throws, so a test can check both its id and its text. An
// exception of another type passes through. When f throws nothing, the test is marked failed and a
// placeholder error is returned, whose id matches none of the expected ones.
mrb::Error error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const mrb::Error& e) {
    return e;
  }
  ADD_FAILURE() << "no error";
  return mrb::Error("none", "none");
}

// Compares representations, not values: -0.0 == 0.0 holds for doubles, so a plain comparison would
// miss a lost sign of zero.
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Three subjects of unequal length on a grid of npt = 6 points, d = 2: the store keeps points
// 0 ... obsidx[i][nseg[i]] of each.
struct Grid {
  static constexpr int nsub = 3, npt = 6, d = 2;
  Occasions obs{{{0, 2, 5}, {0, 3}, {0, 1}}};
  int nseg[3] = {2, 1, 1};
  // The last occasion index of subject i plus one, as point 0 is kept too: 5 + 1 = 6, 3 + 1 = 4
  // and 1 + 1 = 2 points.
  int points(int i) const { return obs.rows[i][nseg[i]] + 1; }
  // Doubles per stored draw: (6 + 4 + 2) * 2 = 24, against 3 * 6 * 2 = 36 in the full array.
  std::size_t values() const { return static_cast<std::size_t>(points(0) + points(1) + points(2)) * d; }
  // Draw s: values no decimal text keeps exactly, with signed zero and extremes.
  std::vector<double> draw(int s) const {
    std::vector<double> y(static_cast<std::size_t>(nsub) * npt * d, 999.0);
    // These land at k = 3, 14 and 25, which lie in the kept part of subjects 0, 1 and 2 in turn.
    // Draw 0 takes the first three entries and each later draw starts one entry further on, so
    // four successive draws put every entry in every subject.
    const double special[] = {-0.0, 1e-300, -1.7976931348623157e308, 4.9e-324};
    for (std::size_t k = 0; k < y.size(); ++k)
      y[k] = k % 11 == 3 ? special[(k / 11 + s) % 4] : std::sqrt(2.0 + k) * (s + 1) / 3.0 - 1.0 / (k + 7);
    return y;
  }
  // The stored values of draw s in store order.
  std::vector<double> stored(int s) const {
    const std::vector<double> y = draw(s);
    std::vector<double> out;
    // Each subject starts at i * npt * d in the full array, but only its first points(i) * d
    // values are taken. The unused tail of a short subject, such as k = 20 ... 23 of subject 1,
    // must not reach the file.
    for (int i = 0; i < nsub; ++i)
      for (int k = 0; k < points(i) * d; ++k) out.push_back(y[static_cast<std::size_t>(i) * npt * d + k]);
    return out;
  }
};

// Opens the file anew on each call and reads the header first, because values_per_draw sizes the
// buffer and the draw is located from the header. The caller's h is overwritten each time, so
// after a loop it describes the file as last read.
std::vector<double> read_draw(const std::string& path, std::uint64_t s, mrb::PathStoreHeader* h) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  EXPECT_NE(f, nullptr) << path;
  std::string why;
  EXPECT_TRUE(mrb::read_store_header(f, h, &why)) << why;
  std::vector<double> out(h->values_per_draw);
  EXPECT_TRUE(mrb::read_store_draw(f, *h, s, out.data()));
  std::fclose(f);
  return out;
}

TEST(BinaryPathStore, RoundTripKeepsEveryBitOfEveryDrawInStoreOrder) {
  const drvt::TempDir tmp("binstore");
  const std::string dir = tmp.path + "/";
  const Grid g;
  mrb::BinaryPathStore store;
  const int n = 5;
  for (int s = 0; s < n; ++s) {
    const std::vector<double> y = g.draw(s);
    // The flag s + 1 == n is true for the last draw only. The file is read below through other
    // handles while store is still alive, so all five draws must have reached it by then.
    store.append(dir, 2, s, s + 1 == n, y.data(), g.obs.get(), g.nseg, g.nsub, g.npt, g.d);
  }
  const std::string path = dir + "EY/EY_2.bin";
  // Header: magic, version 1, 32 + 4*3 bytes rounded up to 48, r, nsub, d, the points.
  const std::string bytes = mrbt::read_file(path);
  ASSERT_GE(bytes.size(), 48u);
  EXPECT_EQ(bytes.substr(0, 8), "MRBPATHS");
  // With n = 5 this is 48 + 5 * 8 * 24 = 1008 bytes: nothing stands between the draws or after the
  // last one.
  EXPECT_EQ(bytes.size(), 48u + n * 8 * g.values());
  mrb::PathStoreHeader h;
  for (int s = 0; s < n; ++s) {
    const std::vector<double> got = read_draw(path, s, &h), want = g.stored(s);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t k = 0; k < got.size(); ++k) ASSERT_TRUE(same_bits(got[k], want[k])) << "draw " << s << " value " << k;
  }
  EXPECT_EQ(h.version, 1u);
  EXPECT_EQ(h.header_bytes, 48u);
  EXPECT_EQ(h.resolution, 2u);
  EXPECT_EQ(h.nsub, 3u);
  EXPECT_EQ(h.d, 2u);
  // Also fixes the subject order, as the three counts differ.
  EXPECT_EQ(h.points, (std::vector<std::uint32_t>{6, 4, 2}));
  EXPECT_EQ(h.draws, static_cast<std::uint64_t>(n));
  EXPECT_FALSE(h.cut_off);

  // The move's reader gives the same values, draw after draw and in any order.
  for (int w : {3, 0, 4, 4, 1}) {
    // The order 3, 0, 4, 4, 1 goes back, forward and repeats a draw, so a reader that merely went
    // on from its last file position would fail.
    const double* v = store.read(dir, 2, w, g.obs.get(), g.nseg, g.nsub, g.d);
    const std::vector<double> want = g.stored(w);
    for (std::size_t k = 0; k < want.size(); ++k) ASSERT_TRUE(same_bits(v[k], want[k])) << "draw " << w;
  }
}

TEST(BinaryPathStore, AContinuedStoreIsCutBackToItsDrawsAndACutOffWriteIsNoDraw) {
  const drvt::TempDir tmp("binstorecont");
  const std::string dir = tmp.path + "/";
  const Grid g;
  {
    // The inner scope ends this store before the file is touched directly. No append here is
    // marked as the last one, so the four draws must be complete in the file even without that
    // mark.
    mrb::BinaryPathStore store;
    for (int s = 0; s < 4; ++s) {
      const std::vector<double> y = g.draw(s);
      store.append(dir, 0, s, false, y.data(), g.obs.get(), g.nseg, g.nsub, g.npt, g.d);
    }
  }
  const std::string path = dir + "EY/EY_0.bin";
  // Half a draw more, as a write cut off by a crash leaves it.
  {
    std::FILE* f = std::fopen(path.c_str(), "ab");
    const char junk[20] = {1, 2, 3};
    // 20 bytes are less than one draw of 24 * 8 = 192 bytes, so the count of whole draws stays at
    // 4 and only cut_off changes.
    std::fwrite(junk, 1, sizeof junk, f);
    std::fclose(f);
  }
  mrb::PathStoreHeader h;
  read_draw(path, 0, &h);
  EXPECT_EQ(h.draws, 4u);
  EXPECT_TRUE(h.cut_off);
  // A run resumed at draw 2 continues from there: draws 0 and 1 kept, then its own.
  {
    // A new store object knows nothing of the earlier run. Its first append is for s = 2, which
    // must drop old draws 2 and 3 and the 20 odd bytes before writing.
    mrb::BinaryPathStore store;
    for (int s = 2; s < 4; ++s) {
      // Draws 12 and 13 differ from the old draws 2 and 3, so old values left in place would show
      // up in the comparison below.
      const std::vector<double> y = g.draw(10 + s);
      store.append(dir, 0, s, s == 3, y.data(), g.obs.get(), g.nseg, g.nsub, g.npt, g.d);
    }
  }
  for (int s = 0; s < 4; ++s) {
    const std::vector<double> got = read_draw(path, s, &h), want = g.stored(s < 2 ? s : 10 + s);
    for (std::size_t k = 0; k < got.size(); ++k) ASSERT_TRUE(same_bits(got[k], want[k])) << "draw " << s;
  }
  // Still 4 and not 6: the new draws replaced the old ones instead of following them.
  EXPECT_EQ(h.draws, 4u);
  EXPECT_FALSE(h.cut_off);
}

TEST(BinaryPathStore, FaultsAreTheStoresReadAndWriteErrors) {
  const Grid g;
  const std::vector<double> y = g.draw(0);
  struct Case {
    // Shown in the trace, so a failure says which case it came from.
    const char* name;
    // Gets a directory of its own with a trailing slash, and must end in the expected error.
    std::function<void(const std::string& dir)> act;
    const char* id;
  };
  const Case cases[] = {
      {"no store to read",
       [&](const std::string& dir) {
         mrb::BinaryPathStore st;
         st.read(dir, 0, 0, g.obs.get(), g.nseg, g.nsub, g.d);
       },
       "mrbridge:store:read"},
      {"a draw the store does not hold",
       [&](const std::string& dir) {
         mrb::BinaryPathStore st;
         st.append(dir, 0, 0, true, y.data(), g.obs.get(), g.nseg, g.nsub, g.npt, g.d);
         // The store holds draw 0 alone, so index 1 is the first one past its end.
         st.read(dir, 0, 1, g.obs.get(), g.nseg, g.nsub, g.d);
       },
       "mrbridge:store:read"},
      {"the store of another grid",
       [&](const std::string& dir) {
         mrb::BinaryPathStore st;
         st.append(dir, 0, 0, true, y.data(), g.obs.get(), g.nseg, g.nsub, g.npt, g.d);
         // Subject 0 now ends at its occasion 1, index 2, which gives 3 points where the file's
         // header says 6. The draw itself exists, so only the comparison of the grids can reject
         // it.
         const int other[3] = {1, 1, 1};
         st.read(dir, 0, 0, g.obs.get(), other, g.nsub, g.d);
       },
       "mrbridge:store:read"},
      {"a file that is not a store",
       [&](const std::string& dir) {
         // No append runs in this case, so EY has to be made by hand before the file can be
         // opened.
         mkdir((dir + "EY").c_str(), 0777);
         std::FILE* f = std::fopen((dir + "EY/EY_0.bin").c_str(), "w");
         // Eight numbers of nine characters make 72 bytes, more than the 48 of a real header for
         // this grid, so the file can't be turned down just for being too short.
         std::fputs("1.000000 2.000000 3.000000 4.000000 5.000000 6.000000 7.000000 8.000000 ", f);
         std::fclose(f);
         mrb::BinaryPathStore st;
         st.read(dir, 0, 0, g.obs.get(), g.nseg, g.nsub, g.d);
       },
       "mrbridge:store:read"},
      {"continuing a store with fewer draws than the run kept",
       [&](const std::string& dir) {
         mrb::BinaryPathStore st;
         st.append(dir, 0, 0, true, y.data(), g.obs.get(), g.nseg, g.nsub, g.npt, g.d);
         mrb::BinaryPathStore again;
         // Starting at draw 3 needs draws 0 ... 2 in the file, but it holds one. Going on would
         // leave a gap, so the append has to fail.
         again.append(dir, 0, 3, false, y.data(), g.obs.get(), g.nseg, g.nsub, g.npt, g.d);
       },
       "mrbridge:store:write"},
      {"EY is a plain file",
       [&](const std::string& dir) {
         // With a file of that name in the way, the directory EY can't be created and no store can
         // be opened below it.
         std::FILE* f = std::fopen((dir + "EY").c_str(), "w");
         std::fclose(f);
         mrb::BinaryPathStore st;
         st.append(dir, 0, 0, false, y.data(), g.obs.get(), g.nseg, g.nsub, g.npt, g.d);
       },
       "mrbridge:store:write"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const drvt::TempDir tmp("binstorefault");
    const mrb::Error e = error_of([&] { c.act(tmp.path + "/"); });
    EXPECT_EQ(e.id(), c.id);
    // The text depends on the kind of error alone, so all reading faults share one message and all
    // writing faults the other.
    EXPECT_STREQ(e.what(), std::string(c.id) == "mrbridge:store:read" ? "File error in EY reading!\n"
                                                                       : "File error in EY writing!\n");
  }
}

TEST(BinaryPathStore, TheMoveSpreadsAStoredPathAsTheTextStoreDoes) {
  // Values that "%f" and the text reader keep exactly: both stores give the move the same state.
  const drvt::TempDir tmp("binspread");
  const std::string dir = tmp.path + "/";
  const Grid g;  // the previous grid: npt_prev = 6
  const int npt = 11;
  std::vector<double> yold(static_cast<std::size_t>(g.nsub) * g.npt * g.d);
  // Multiples of 1/64 = 0.015625 have at most six decimals, so \"%f\" prints them in full. The
  // range is -20/64 = -0.3125 to 15/64 = 0.234375.
  for (std::size_t k = 0; k < yold.size(); ++k) yold[k] = (static_cast<double>(k) - 20.0) / 64.0;
  mrb::write_path_store(dir, 1, 0, yold.data(), g.obs.get(), g.nseg, g.nsub, g.npt, g.d);
  mrb::BinaryPathStore store;
  store.append(dir, 1, 0, true, yold.data(), g.obs.get(), g.nseg, g.nsub, g.npt, g.d);
  std::vector<double> ycur(static_cast<std::size_t>(g.nsub) * npt * g.d);
  // Starts at 100, far from the old path's values, so a mix-up of current and stored points
  // changes the result.
  for (std::size_t k = 0; k < ycur.size(); ++k) ycur[k] = 100.0 + k;
  struct State {
    std::vector<double> yprop, yprev, ysub;
  };
  auto fresh = [&] {
    // -7.0 occurs in neither path. An element that one reader writes and the other leaves alone
    // therefore shows up as a difference.
    return State{std::vector<double>(ycur.size(), -7.0), std::vector<double>(yold.size(), -7.0),
                 std::vector<double>(yold.size(), -7.0)};
  };
  State text = fresh(), bin = fresh();
  mrb::read_path_store(dir, 1, 0, g.obs.get(), g.nseg, g.nsub, g.npt, npt, g.d, ycur.data(), text.yprop.data(),
                       text.yprev.data(), text.ysub.data());
  // The text reader opens its file itself, while here reading and spreading are two calls:
  // store.read yields the packed values and spread_stored_path places them by the same grid
  // arguments.
  mrb::spread_stored_path(store.read(dir, 1, 0, g.obs.get(), g.nseg, g.nsub, g.d), g.obs.get(), g.nseg, g.nsub,
                          g.npt, npt, g.d, ycur.data(), bin.yprop.data(), bin.yprev.data(), bin.ysub.data());
  EXPECT_EQ(bin.yprop, text.yprop);
  EXPECT_EQ(bin.yprev, text.yprev);
  EXPECT_EQ(bin.ysub, text.ysub);
  // Equal states alone would also result if neither reader wrote anything. This value, (2 - 20) /
  // 64 = -0.28125, shows that the path did arrive.
  EXPECT_EQ(bin.yprev[2], yold[2]);
}

// A whole run of ex into dir (created, with EY) with the given options; the console text.
std::string run_into(const ExampleInputs& ex, const std::string& dir, mrb::RunOptions opt, drvt::TestHost& host) {
  // opt is a copy, so the caller's options keep their own dir. The name must end in a slash,
  // because EY is appended to it directly.
  opt.dir = dir;
  std::filesystem::create_directories(dir + "EY");
  auto a = drvt::make_analysis(ex, host, opt);
  mrb::print_input_summary(a->ws);
  // Each resolution is begun, iterated and ended before the next, since a later one reads the
  // paths stored by the one before.
  for (int r = 0; r < a->ws.in.nres; ++r) {
    mrb::begin_resolution(*a, r);
    mrb::run_iterations(*a, r);
    mrb::end_resolution(*a, r);
  }
  return host.text();
}

ExampleInputs three_resolutions() {
  ExampleInputs ex(4);
  // 12 iterations less 4 of burn-in leave 8 stored draws per resolution, the count that the tests
  // below rely on.
  ex.set_scalar(mrbt::kNres, 3).set_scalar(mrbt::kNiter, 12).set_scalar(mrbt::kNburn, 4);
  ex.set_scalar(mrbt::kPWithin, 0.5);
  return ex;
}

TEST(BinaryPathStore, ACrossResolutionRunReadsBackTheFullPrecisionPaths) {
  const drvt::TempDir tmp("binrun");
  const ExampleInputs ex = three_resolutions();
  drvt::TestHost ht, hb;
  const std::string text_dir = tmp.path + "/text/", bin_dir = tmp.path + "/bin/";
  mrb::RunOptions binary;
  binary.path_store = mrb::RunOptions::PathStore::Binary;
  const std::string ct = run_into(ex, text_dir, mrb::RunOptions(), ht);
  const std::string cb = run_into(ex, bin_dir, binary, hb);
  const auto ft = drvt::files_under(text_dir), fb = drvt::files_under(bin_dir);

  // Resolution 0 has no cross-resolution move: its draws are the standard run's.
  for (const char* f : {"Epara0.txt", "ELamb0.txt", "Emu0.txt", "ESIG0.txt", "ACCy0.txt"}) EXPECT_EQ(fb.at(f), ft.at(f)) << f;
  const std::string first_cr = "CR ration:";
  // Without this check a missing marker would make both substr calls return the whole text, and
  // the next comparison would no longer be about the part before the first move.
  ASSERT_NE(ct.find(first_cr), std::string::npos);
  EXPECT_EQ(cb.substr(0, cb.find(first_cr)), ct.substr(0, ct.find(first_cr)));
  // The moves read the stored paths at full precision, not the text's six decimals: their log
  // terms differ.
  EXPECT_GT(drvt::count_of(cb, first_cr), 2);
  EXPECT_TRUE(fb.at("tmpp.txt") != ft.at("tmpp.txt"));

  // One store per resolution, no text files; each draw of resolution 0 is the text file's
  // path to its six decimals.
  for (const auto& kv : fb) EXPECT_EQ(kv.first.find(".txt") != std::string::npos && kv.first.rfind("EY/", 0) == 0, false) << kv.first;
  for (int r = 0; r < 3; ++r) EXPECT_EQ(fb.count("EY/EY_" + std::to_string(r) + ".bin"), 1u);
  mrb::PathStoreHeader h;
  const int nsave = 12 - 4;
  for (int s = 0; s < nsave; ++s) {
    const std::vector<double> got = read_draw(bin_dir + "EY/EY_0.bin", s, &h);
    const std::vector<double> txt = drvt::numbers(ft.at("EY/EY_0_" + std::to_string(s) + ".txt"));
    ASSERT_EQ(got.size(), txt.size());
    for (std::size_t k = 0; k < got.size(); ++k) {
      char buf[64];
      // The full-precision value is sent through the same rounding as the text file: 0.1234567
      // becomes \"0.123457\" and is parsed back, so exact equality can be asked for.
      std::snprintf(buf, sizeof buf, "%f", got[k]);
      ASSERT_EQ(std::strtod(buf, nullptr), txt[k]) << "draw " << s << " value " << k;
    }
  }
  // h comes from the last read_draw above. The count is exact, so no burn-in iteration was stored.
  EXPECT_EQ(h.draws, static_cast<std::uint64_t>(nsave));
}

TEST(DrawsCsv, HoldsEveryStoredDrawAtFullPrecisionAndLeavesTheStandardFilesAlone) {
  const drvt::TempDir tmp("drawscsv");
  const ExampleInputs ex = three_resolutions();
  drvt::TestHost h1, h2;
  mrb::RunOptions with;
  with.draws_csv = true;
  const std::string c1 = run_into(ex, tmp.path + "/std/", mrb::RunOptions(), h1);
  const std::string c2 = run_into(ex, tmp.path + "/csv/", with, h2);
  // Equal console text means that writing the extra file neither prints anything nor disturbs the
  // run.
  EXPECT_EQ(c1, c2);
  auto f1 = drvt::files_under(tmp.path + "/std/"), f2 = drvt::files_under(tmp.path + "/csv/");
  for (int r = 0; r < 3; ++r) {
    // These names count from 1 while the standard files count from 0: draws-1.csv belongs with
    // Epara0.txt.
    const std::string name = "draws-" + std::to_string(r + 1) + ".csv";
    ASSERT_EQ(f2.count(name), 1u) << name;
    const std::vector<std::string> lines = drvt::split_lines(f2.at(name));
    // Taken out of the map once its lines are copied, so that the comparison at the end sees the
    // standard files alone.
    f2.erase(name);
    ASSERT_EQ(lines.size(), 1u + 8u) << name;
    const std::string head = lines[0];
    EXPECT_EQ(head.rfind(".chain,.iteration,.draw,rate1.intercept,rate1.x0,", 0), 0u) << head;
    EXPECT_NE(head.find(",sigma2,mu[1],mu[2],mu[3],"), std::string::npos) << head;
    EXPECT_NE(head.find(",SIG[3]"), std::string::npos) << head;
    // Every row: 1, s+1, s+1, then values that round to the text files' own.
    const std::vector<std::string> para = drvt::split_lines(f1.at("Epara" + std::to_string(r) + ".txt"));
    int finer = 0;  // values with more digits than the text file's
    for (int s = 0; s < 8; ++s) {
      std::string row = lines[1 + s];
      EXPECT_EQ(row.rfind("1," + std::to_string(s + 1) + "," + std::to_string(s + 1) + ",", 0), 0u) << row;
      // Commas become blanks so that the row can be split by the same helper as the text file's
      // line.
      for (char& ch : row)
        if (ch == ',') ch = ' ';
      const std::vector<double> v = drvt::numbers(row), txt = drvt::numbers(para[s]);
      // The three leading index columns come before the parameters. The row may be longer, as the
      // mu and SIG columns follow.
      ASSERT_GE(v.size(), 3 + txt.size());
      for (std::size_t p = 0; p < txt.size(); ++p) {
        // Half a unit of the fifth decimal, with a little slack: 0.123456 printed as 0.12346 is
        // off by 0.4e-5.
        EXPECT_NEAR(v[3 + p], txt[p], 0.51e-5) << "draw " << s << " para " << p;
        if (v[3 + p] != txt[p]) ++finer;
      }
    }
    // A file holding the already rounded values would pass the tolerance above; at least one value
    // per resolution must carry further digits.
    EXPECT_GT(finer, 0);
  }
  EXPECT_TRUE(f1 == f2) << "the standard files are the same with and without the draws file";
}

}  // namespace
