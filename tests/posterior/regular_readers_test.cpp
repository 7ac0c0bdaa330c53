// Every reader of a run's files and of a user's files, given a FIFO, /dev/zero, a directory or a
// 1 GB sparse file where its file should be: each refuses by a message that names the path and
// what it is, at once (a FIFO with no writer would block an ordinary open for ever; /dev/zero
// never ends), and allocates nothing for a file beyond its bound.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "base/error.h"
#include "base/sha256.h"
#include "base/usage.h"
#include "driver/checkpoint.h"
#include "driver/record.h"
#include "driver/start_values.h"
#include "mat/import.h"
#include "mat/matfile.h"
#include "posterior/chains_record.h"
#include "posterior/results.h"
#include "posterior/run_record.h"
#include "posterior/summary.h"
#include "support/test_support.h"

namespace {

enum class Kind { Fifo, Zero, Directory, Sparse };

struct KindCase {
  Kind kind;
  const char* name;
  const char* words;
};

const KindCase kKinds[] = {
    {Kind::Fifo, "a FIFO", "it is a FIFO, not a regular file"},
    {Kind::Zero, "/dev/zero", "it is a character device, not a regular file"},
    {Kind::Directory, "a directory", "it is a directory, not a regular file"},
    {Kind::Sparse, "a 1 GB sparse file", "it holds 1073741824 bytes, more than the "},
};

void make(const std::string& path, Kind k) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  switch (k) {
    case Kind::Fifo: ASSERT_EQ(mkfifo(path.c_str(), 0644), 0); break;
    case Kind::Zero: ASSERT_EQ(symlink("/dev/zero", path.c_str()), 0); break;
    case Kind::Directory: ASSERT_EQ(mkdir(path.c_str(), 0755), 0); break;
    case Kind::Sparse:
      std::ofstream(path, std::ios::binary).put('x');
      ASSERT_EQ(truncate(path.c_str(), std::int64_t(1) << 30), 0);
      break;
  }
}

// The message of whatever the reader throws ("" when it returns).
std::string refusal(const std::function<void()>& read) {
  try {
    read();
  } catch (const mrb::Error& e) {
    return e.what();
  } catch (const mrb::UsageError& e) {
    return e.what();
  }
  return "";
}

class RegularReaders : public testing::Test {
 protected:
  void SetUp() override { dir = mrbt::make_temp_dir("readers"); }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::string dir;
};

// A run record that bounds its Epara files: 300 iterations of which 150 burn-in, 43 values a draw.
const char* kRecord =
    "{\"format\": \"mrbridge-run-record\", \"version\": 1, \"status\": \"finished\", \"exit_status\": 0,"
    " \"host\": \"runner\", \"niter\": 300, \"nburn\": 150, \"nres\": 1, \"nsub\": 2, \"npara\": 43,"
    " \"resolutions\": [{\"index\": 0, \"iterations_done\": 300}]}";

TEST_F(RegularReaders, EveryReaderRefusesWhatIsNotARegularFileOfItsSize) {
  struct Reader {
    const char* name;
    std::string file;           // the path given in the kind's place
    std::function<void()> read;
    bool bounded_below_1gb;     // its bound is below 1 GB (else a sparse file is read, and judged by content)
  };
  const std::string ey = dir + "/EY";
  std::filesystem::create_directories(ey);
  const Reader readers[] = {
      {"a draws table", dir + "/Epara0.txt", [&] { mrb::read_table(dir + "/Epara0.txt"); }, false},
      {"the draws of para, bounded by run.json", dir + "/Epara0.txt",
       [&] {
         std::ofstream(dir + "/run.json") << kRecord;
         const mrb::RunRecord rec = mrb::read_run_record(dir);
         mrb::read_run(dir, &rec);
       },
       true},
      {"acceptance counts", dir + "/ACCy0.txt", [&] { mrb::read_counts(dir + "/ACCy0.txt"); }, false},
      {"acceptance lines", dir + "/ACC_CR.txt", [&] { mrb::read_accept_lines(dir + "/ACC_CR.txt", 1); }, false},
      {"the cross-resolution log", dir + "/tmpp.txt", [&] { mrb::read_cross_log(dir + "/tmpp.txt"); }, false},
      {"the adaptation record", dir + "/adapt0.txt", [&] { mrb::read_adapt(dir + "/adapt0.txt"); }, false},
      {"a text path store", ey + "/EY_0_0.txt", [&] { mrb::read_path_store(dir, 0, 0); }, false},
      {"the binary path store", ey + "/EY_0.bin", [&] { mrb::read_path_store(dir, 0, 0); }, false},
      {"the run record (posterior)", dir + "/run.json", [&] { mrb::read_run_record(dir); }, true},
      {"the run record (driver)", dir + "/run.json", [&] { mrb::read_record(dir + "/run.json"); }, true},
      {"the chains record", dir + "/chains.json", [&] { mrb::read_chains_record(dir + "/chains.json"); }, true},
      {"the names sidecar", dir + "/in.names.json", [&] { mrb::read_names_sidecar(dir + "/in.names.json"); }, true},
      {"a start-values file", dir + "/start.json", [&] { mrb::read_start_file(dir + "/start.json"); }, false},
      {"the checkpoint", dir + "/checkpoint.bin", [&] { mrb::Checkpoint::read(dir + "/checkpoint.bin"); }, false},
      {"the console log", dir + "/console.log", [&] { mrb::count_console(dir + "/console.log"); }, false},
      {"an input file's digest", dir + "/in.mat", [&] { mrb::sha256_file(dir + "/in.mat"); }, false},
      {"an input file", dir + "/in.mat", [&] { mrb::read_mat_inputs("run", dir + "/in.mat"); }, false},
  };
  for (const Reader& r : readers)
    for (const KindCase& k : kKinds) {
      if (k.kind == Kind::Sparse && !r.bounded_below_1gb) continue;  // the workspace limit allows 1 GB
      SCOPED_TRACE(std::string(r.name) + " given " + k.name);
      make(r.file, k.kind);
      const std::string why = refusal(r.read);
      EXPECT_NE(why.find(r.file), std::string::npos) << why;
      // The .mat reader names a directory in its own words, as it always has.
      const bool mat_dir = std::string(r.name) == "an input file" && k.kind == Kind::Directory;
      EXPECT_NE(why.find(mat_dir ? "is a directory" : k.words), std::string::npos) << why;
      std::error_code ec;
      std::filesystem::remove_all(r.file, ec);
      std::filesystem::remove(dir + "/run.json", ec);
    }
}

// The bound of the draws of para follows the record: a file just within what 150 draws of 43
// values can take is read (and judged by its content), one byte more is refused by size.
TEST_F(RegularReaders, TheDrawsOfParaAreBoundedByWhatTheRecordSays) {
  std::ofstream(dir + "/run.json") << kRecord;
  const mrb::RunRecord rec = mrb::read_run_record(dir);
  const std::uint64_t most = mrb::draws_table_bytes(150, 43);
  EXPECT_EQ(most, 150u * (43u * 320u + 1u));
  const std::string epara = dir + "/Epara0.txt";
  for (const std::uint64_t size : {most, most + 1}) {
    SCOPED_TRACE(size);
    {
      std::ofstream f(epara, std::ios::binary);
      f << "0.5 \n";
    }
    ASSERT_EQ(truncate(epara.c_str(), static_cast<off_t>(size)), 0);
    mrb::RunResults run;
    const std::string why = refusal([&] { run = mrb::read_run(dir, &rec); });
    if (size == most) {
      // Read: its NUL bytes end in no line end, so they are the cut last line of an appended file.
      EXPECT_EQ(why, "");
      ASSERT_EQ(run.warnings.size(), 1u);
      EXPECT_EQ(run.warnings[0], epara + ":2: the last line is cut off (the run was interrupted while writing it); it is left out");
      ASSERT_EQ(run.res.size(), 1u);
      EXPECT_EQ(run.res[0].para.rows, 1u);
    } else {
      EXPECT_NE(why.find("cannot read " + epara + ": it holds " + std::to_string(size) + " bytes, more than the " +
                         std::to_string(most) + " bytes of what 150 stored draws of 43 values can take (run.json)"),
                std::string::npos)
          << why;
    }
  }
}

}  // namespace
