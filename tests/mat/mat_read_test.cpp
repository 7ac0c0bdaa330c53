// Reading the runner's input cells from .mat files: element kinds, sizes and values in v5, v7
// and v7.3 files, and the messages for files that cannot serve as input.
#include <matio.h>

#include <complex>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "mat/matfile.h"
#include "base/usage.h"
#include "support/cli_test_util.h"

namespace {

using mrb::ArrayView;

// Builds matio variables for the fixtures; every variable made here is freed by its cell.
matvar_t* dbl(std::size_t r, std::size_t c, std::vector<double> v) {
  // The values are column-major and r * c has to match v.size(), because matio takes the byte
  // count from dims and never sees the vector's length. With option 0 it copies the values, so v
  // may go out of scope on return.
  std::size_t dims[2] = {r, c};
  return Mat_VarCreate(nullptr, MAT_C_DOUBLE, MAT_T_DOUBLE, 2, dims, v.data(), 0);
}
// Makes a 1 x n cell array that takes over its elements: freeing the cell also frees them, so a
// caller must neither free an element nor put it in a second cell.
matvar_t* cell_of(const char* name, std::vector<matvar_t*> elems) {
  std::size_t dims[2] = {1, elems.size()};
  // The null terminator has to come after dims is filled in. Two elements then give a 1x2 cell
  // with three pointers behind it; taking the size afterwards would declare a third, null cell.
  elems.push_back(nullptr);
  return Mat_VarCreate(name, MAT_C_CELL, MAT_T_CELL, 2, dims, elems.data(), 0);
}
// Cell k holds k + 0.5, so a shifted, repeated or truncated element shows up as a wrong value.
// Tests pass a smaller n to get arrays with too few cells.
std::vector<matvar_t*> scalars_cells(std::size_t n) {
  std::vector<matvar_t*> v;
  for (std::size_t k = 0; k < n; ++k) v.push_back(dbl(1, 1, {static_cast<double>(k) + 0.5}));
  return v;
}

// Consumes vars: each variable is freed once written, so every call needs freshly built ones. The
// function returns void because ASSERT macros need that, and a failed ASSERT leaves only this
// function; the calling test carries on.
void write_file(const std::string& path, enum mat_ft ver, const std::vector<matvar_t*>& vars,
                bool compress = false) {
  mat_t* m = Mat_CreateVer(path.c_str(), nullptr, ver);
  ASSERT_NE(m, nullptr) << path;
  for (matvar_t* v : vars) {
    ASSERT_EQ(Mat_VarWrite(m, v, compress ? MAT_COMPRESSION_ZLIB : MAT_COMPRESSION_NONE), 0);
    Mat_VarFree(v);
  }
  // Closing completes the file on disk, so it has to happen before a test opens the path for
  // reading.
  Mat_Close(m);
}

// A data cell array of 26 elements holding one element of every kind the reader tells apart.
std::vector<matvar_t*> mixed_data_cells() {
  // The push order is the index that DescribesEveryElementKind checks, so inserting an element in
  // the middle shifts every later expectation. A new kind can go after element 8, where it takes
  // the place of one filler scalar.
  std::vector<matvar_t*> e;
  e.push_back(dbl(2, 3, {1, 2, 3, 4, 5, 6}));  // 0: real double matrix
  {
    std::size_t dims[2] = {1, 1};
    int32_t x = -7;
    e.push_back(Mat_VarCreate(nullptr, MAT_C_INT32, MAT_T_INT32, 2, dims, &x, 0));  // 1
  }
  {
    std::size_t dims[2] = {1, 2};
    double re[2] = {2.5, 1.0}, im[2] = {1.0, 0.0};
    // For complex data matio expects a pointer to this pair of pointers, not to the numbers. Both
    // halves are copied, so the local arrays need not outlive the block.
    mat_complex_split_t z = {re, im};
    e.push_back(Mat_VarCreate(nullptr, MAT_C_DOUBLE, MAT_T_DOUBLE, 2, dims, &z, MAT_F_COMPLEX));  // 2
  }
  {
    // Three columns cover just the letters; the terminating zero of s is not part of the array.
    std::size_t dims[2] = {1, 3};
    char s[] = "abc";
    e.push_back(Mat_VarCreate(nullptr, MAT_C_CHAR, MAT_T_UINT8, 2, dims, s, 0));  // 3
  }
  {
    std::size_t dims[2] = {1, 2};
    // A logical array is stored as uint8 and set apart only by the flag below, which is why the
    // test expects the class name "logical" and not "uint8".
    uint8_t b[2] = {1, 0};
    e.push_back(Mat_VarCreate(nullptr, MAT_C_UINT8, MAT_T_UINT8, 2, dims, b, MAT_F_LOGICAL));  // 4
  }
  {
    std::size_t dims[2] = {2, 1};
    float f[2] = {0.25f, 3.0f};
    e.push_back(Mat_VarCreate(nullptr, MAT_C_SINGLE, MAT_T_SINGLE, 2, dims, f, 0));  // 5
  }
  e.push_back(dbl(0, 0, {}));  // 6: empty double
  e.push_back(cell_of(nullptr, {dbl(1, 1, {9})}));  // 7: nested cell
  {
    std::size_t dims[3] = {2, 2, 3};
    std::vector<double> v(12);
    // Each value equals its linear index, so the last of the 2 * 2 * 3 = 12 values is 11, which
    // the test reads back through data[11].
    for (int k = 0; k < 12; ++k) v[k] = k;
    e.push_back(Mat_VarCreate(nullptr, MAT_C_DOUBLE, MAT_T_DOUBLE, 3, dims, v.data(), 0));  // 8
  }
  while (e.size() < 26) e.push_back(dbl(1, 1, {static_cast<double>(e.size())}));
  return e;
}

// One parameter set of the suite. The v5 and v7 rows share the same matio version and differ only
// in compress, while v7.3 is a separate matio version.
struct Format {
  const char* name;
  enum mat_ft ver;
  bool compress;
};

class MatReadFormats : public ::testing::TestWithParam<Format> {};

TEST_P(MatReadFormats, DescribesEveryElementKind) {
  clit::TempDir tmp("matread");
  const std::string& dir = tmp.path;
  std::string path = dir + "/in.mat";
  // Both cell trees are handed over here and freed inside write_file, so everything checked below
  // comes from the file.
  write_file(path, GetParam().ver,
             {cell_of("scalars", scalars_cells(16)), cell_of("data", mixed_data_cells())},
             GetParam().compress);
  auto in = mrb::read_mat_inputs("run", path);
  ASSERT_TRUE(in->scalars.is_cell);
  // The size checks are ASSERTs because the code after them indexes elems; a short array must end
  // the test instead of being read past its end.
  ASSERT_EQ(in->scalars.elems.size(), 16u);
  for (std::size_t k = 0; k < 16; ++k) {
    const ArrayView& s = in->scalars.elems[k];
    EXPECT_EQ(s.kind, ArrayView::RealDouble);
    // Halves have an exact binary form, so exact comparison is right here and no tolerance is
    // needed.
    EXPECT_EQ(s.scalar, k + 0.5);
    ASSERT_NE(s.data, nullptr);
    EXPECT_EQ(s.data[0], k + 0.5);
  }
  const std::vector<ArrayView>& d = in->data.elems;
  ASSERT_EQ(d.size(), 26u);

  EXPECT_EQ(d[0].kind, ArrayView::RealDouble);
  EXPECT_EQ(d[0].class_name, "double");
  EXPECT_EQ(d[0].rows, 2u);
  EXPECT_EQ(d[0].cols, 3u);
  EXPECT_EQ(d[0].numel, 6u);
  ASSERT_NE(d[0].data, nullptr);
  for (int k = 0; k < 6; ++k) EXPECT_EQ(d[0].data[k], k + 1.0);  // column-major as written

  EXPECT_EQ(d[1].kind, ArrayView::OtherNumeric);
  EXPECT_EQ(d[1].class_name, "int32");
  EXPECT_EQ(d[1].scalar, -7.0);
  // Elements that are not real doubles expose no value pointer here; their first value is
  // available only through scalar, already converted to double.
  EXPECT_EQ(d[1].data, nullptr);

  EXPECT_EQ(d[2].kind, ArrayView::Complex);
  EXPECT_EQ(d[2].scalar, 2.5);  // the real part, as the host's scalar read gives
  EXPECT_EQ(d[2].numel, 2u);

  EXPECT_EQ(d[3].kind, ArrayView::Other);
  EXPECT_EQ(d[3].class_name, "char");

  EXPECT_EQ(d[4].kind, ArrayView::OtherNumeric);
  EXPECT_EQ(d[4].class_name, "logical");
  EXPECT_EQ(d[4].scalar, 1.0);

  EXPECT_EQ(d[5].kind, ArrayView::OtherNumeric);
  EXPECT_EQ(d[5].class_name, "single");
  EXPECT_EQ(d[5].scalar, 0.25);
  EXPECT_EQ(d[5].rows, 2u);
  EXPECT_EQ(d[5].cols, 1u);

  EXPECT_EQ(d[6].kind, ArrayView::RealDouble);
  EXPECT_EQ(d[6].numel, 0u);

  EXPECT_EQ(d[7].kind, ArrayView::Other);
  EXPECT_EQ(d[7].class_name, "cell");

  // An N-d array counts its trailing dimensions as columns.
  EXPECT_EQ(d[8].rows, 2u);
  // For the 2x2x3 array the columns are 2 * 3 = 6, so rows * cols still equals the 12 values.
  EXPECT_EQ(d[8].cols, 6u);
  EXPECT_EQ(d[8].numel, 12u);
  ASSERT_NE(d[8].data, nullptr);
  EXPECT_EQ(d[8].data[11], 11.0);

  // Filler elements hold their own index, so this last one shows that no earlier element, empty
  // and nested ones included, was dropped or counted twice.
  EXPECT_EQ(d[25].scalar, 25.0);
}

// The name becomes part of the test name, where GoogleTest accepts only letters, digits and
// underscores; hence "v73" without a dot.
INSTANTIATE_TEST_SUITE_P(Versions, MatReadFormats,
                         ::testing::Values(Format{"v5", MAT_FT_MAT5, false},
                                           Format{"v7", MAT_FT_MAT5, true},
                                           Format{"v73", MAT_FT_MAT73, false}),
                         [](const ::testing::TestParamInfo<Format>& i) { return i.param.name; });

// Files that cannot serve as input, with what the message must say.
struct BadFile {
  // make receives the path and creates the file there, or does nothing when the case is an absent
  // file. Every string in message_parts has to occur in the error, in any order.
  const char* name;
  std::function<void(const std::string&)> make;
  std::vector<std::string> message_parts;
};

// Returns the usage error's text after checking which command it names. An exception of another
// type is not caught and fails the calling test.
std::string read_error(const std::string& path) {
  try {
    mrb::read_mat_inputs("run", path);
  } catch (const mrb::UsageError& e) {
    EXPECT_EQ(e.command(), "run");
    return e.what();
  }
  // This text contains none of the expected fragments, so a read that wrongly succeeds fails the
  // caller's searches.
  return "(no error)";
}

TEST(MatReadErrors, NameTheVariableAndWhatItNeeds) {
  // Takes functions that build variables, not the variables themselves: write_file frees what it
  // writes, and data26 and scal serve several cases. The makers are captured by value because the
  // returned lambda outlives this parameter.
  auto v5 = [](std::vector<std::function<matvar_t*()>> makers) {
    return [makers](const std::string& p) {
      std::vector<matvar_t*> vars;
      for (auto& m : makers) vars.push_back(m());
      write_file(p, MAT_FT_MAT5, vars);
    };
  };
  auto scal = [] { return cell_of("scalars", scalars_cells(16)); };
  auto data26 = [] { return cell_of("data", scalars_cells(26)); };
  std::vector<BadFile> cases = {
      {"missing scalars", v5({data26}), {"has no variable 'scalars'", "16 run scalars"}},
      {"missing data", v5({scal}), {"has no variable 'data'", "26 data arrays"}},
      {"scalars not a cell",
       v5({[] {
             // The element count is the required 16, so only the class can be the reason for
             // refusal.
             std::size_t dims[2] = {1, 16};
             std::vector<double> v(16, 1.0);
             return Mat_VarCreate("scalars", MAT_C_DOUBLE, MAT_T_DOUBLE, 2, dims, v.data(), 0);
           },
           data26}),
       {"variable 'scalars'", "must be a cell array of 16 run scalars", "1x16 double"}},
      {"data is text",
       v5({scal,
           [] {
             std::size_t dims[2] = {1, 4};
             char s[] = "data";
             return Mat_VarCreate("data", MAT_C_CHAR, MAT_T_UINT8, 2, dims, s, 0);
           }}),
       {"variable 'data'", "26 data arrays", "char"}},
      {"too few scalars", v5({[] { return cell_of("scalars", scalars_cells(15)); }, data26}),
       {"variable 'scalars'", "has only 15 cells"}},
      {"too few data cells", v5({scal, [] { return cell_of("data", scalars_cells(25)); }}),
       {"variable 'data'", "has only 25 cells"}},
      {"not a mat file",
       [](const std::string& p) {
         std::FILE* f = std::fopen(p.c_str(), "w");
         std::fputs("scalars = {1, 2, 3}\n", f);
         std::fclose(f);
       },
       {"is not a MATLAB .mat file"}},
      {"no such file", [](const std::string&) {}, {"cannot open input file", "No such file"}},
  };
  clit::TempDir tmp("matbad");
  const std::string& dir = tmp.path;
  for (const BadFile& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir + "/" + std::string(c.name) + ".mat";
    // Turns the case name into a file name, for example "too few scalars" into
    // too_few_scalars.mat. Distinct names keep one case from finding another's file.
    for (char& ch : path) {
      if (ch == ' ') ch = '_';
    }
    c.make(path);
    std::string msg = read_error(path);
    for (const std::string& part : c.message_parts) EXPECT_NE(msg.find(part), std::string::npos) << msg;
    if (std::string(c.name) != "no such file") {
      EXPECT_NE(msg.find(path), std::string::npos) << msg;
    }
  }
}

TEST(MatReadErrors, V73FileWithTooFewCells) {
  clit::TempDir tmp("mat73bad");
  const std::string& dir = tmp.path;
  std::string path = dir + "/in.mat";
  // The scalars are complete, so the 3 data cells where 26 are needed are the only cause for
  // refusal.
  write_file(path, MAT_FT_MAT73, {cell_of("scalars", scalars_cells(16)), cell_of("data", scalars_cells(3))});
  std::string msg = read_error(path);
  EXPECT_NE(msg.find("variable 'data'"), std::string::npos) << msg;
  EXPECT_NE(msg.find("has only 3 cells"), std::string::npos) << msg;
}

TEST(MatWrite, CellsAndStructReadBackInEveryFormat) {
  clit::TempDir tmp("matwrite");
  const std::string& dir = tmp.path;
  for (mrb::MatFormat f : {mrb::MatFormat::V5, mrb::MatFormat::V7, mrb::MatFormat::V73}) {
    std::string path = dir + "/w" + std::to_string(static_cast<int>(f)) + ".mat";
    {
      mrb::MatWriter w("simulate", path, f);
      std::vector<mrb::MatArray> s16, d26;
      for (int k = 0; k < 16; ++k) s16.push_back(mrb::MatArray::scalar(k * 2.0));
      // The first value of cell k is k, which lets the check of element 7 below tell it from its
      // neighbours.
      for (int k = 0; k < 26; ++k) d26.push_back(mrb::MatArray(2, 3, {1.0 * k, 2, 3, 4, 5, 6}));
      w.write_cell("scalars", s16);
      w.write_cell("data", d26);
      w.write_struct("truth", {{"a", mrb::MatArray::column({1.5, 2.5})}, {"b", mrb::MatArray(2, 2)}});
      // The writer has to be finished before the same path is opened for reading below.
      w.close();
    }
    auto in = mrb::read_mat_inputs("run", path);
    ASSERT_EQ(in->scalars.elems.size(), 16u);
    EXPECT_EQ(in->scalars.elems[15].scalar, 30.0);
    ASSERT_EQ(in->data.elems.size(), 26u);
    EXPECT_EQ(in->data.elems[7].data[0], 7.0);
    EXPECT_EQ(in->data.elems[7].rows, 2u);
    EXPECT_EQ(in->data.elems[7].cols, 3u);
    mat_t* m = Mat_Open(path.c_str(), MAT_ACC_RDONLY);
    ASSERT_NE(m, nullptr);
    matvar_t* t = Mat_VarRead(m, "truth");
    ASSERT_NE(t, nullptr);
    // The field pointer belongs to t, so freeing t releases it too and a must not be freed
    // separately.
    matvar_t* a = Mat_VarGetStructFieldByName(t, "a", 0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(static_cast<const double*>(a->data)[1], 2.5);
    Mat_VarFree(t);
    Mat_Close(m);
  }
}

TEST(MatWrite, UncreatableFileIsAUsageError) {
  try {
    mrb::MatWriter w("simulate", "/nonexistent-dir-for-mrbridge/x.mat", mrb::MatFormat::V5);
    // Reached only if the constructor does not throw; the missing parent directory has to be
    // reported on construction, before anything is written.
    FAIL() << "no error";
  } catch (const mrb::UsageError& e) {
    EXPECT_EQ(e.command(), "simulate");
    EXPECT_NE(std::string(e.what()).find("cannot create '/nonexistent-dir-for-mrbridge/x.mat'"),
              std::string::npos)
        << e.what();
  }
}

}  // namespace

namespace {

void write_bytes(const std::string& path, const std::string& bytes) {
  // Binary mode keeps every byte as given, and opening truncates, so a shorter case leaves no tail
  // of the previous one in a reused file.
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// The bytes of a little-endian dimensions element (miINT32, 8 bytes) of a rows x cols array.
std::string dims_element(std::uint32_t rows, std::uint32_t cols) {
  // The length is given explicitly because the literal contains zero bytes; without it the string
  // would end after the first byte.
  std::string s("\x05\0\0\0\x08\0\0\0", 8);
  // Shifting writes the low byte first whatever the host's byte order: 26 becomes 1a 00 00 00 and
  // 0x7fffffff becomes ff ff ff 7f.
  for (std::uint32_t v : {rows, cols})
    for (int k = 0; k < 4; ++k) s += static_cast<char>((v >> (8 * k)) & 0xff);
  return s;
}

// bytes with the first occurrence of from replaced by to (the test fails if there is none).
std::string patched(std::string bytes, const std::string& from, const std::string& to) {
  const std::size_t at = bytes.find(from);
  EXPECT_NE(at, std::string::npos) << "pattern not found";
  // EXPECT_NE does not stop the function, and replace at npos would throw, so a missing pattern
  // returns the bytes unchanged.
  if (at != std::string::npos) bytes.replace(at, from.size(), to);
  return bytes;
}

// Damaged files that declare sizes their bytes do not hold are refused by the runner before it
// allocates for them: it runs under a 1 GiB address-space limit (not under the address
// sanitizer, which reserves far more) and must end with a usage error, not an abort.
TEST(MatReadErrors, DamagedFilesAreRefusedBeforeAllocating) {
  clit::TempDir t("matdamaged");
  mrb::SimConfig cfg = clit::small_config();
  const std::string v5 = mrbt::read_file(clit::write_input(t.path, cfg, mrb::MatFormat::V5));
  const std::string v7 = mrbt::read_file(clit::write_input(t.path, cfg, mrb::MatFormat::V7));
  const std::string v73 = mrbt::read_file(clit::write_input(t.path, cfg, mrb::MatFormat::V73));
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> parts;
  };
  // Patches keep the file length, so later offsets stay valid. 65536 x 65536 is 2^32, which wraps
  // to 0 in 32 bits, so the expected message proves a wider product; 0xffffffff reads as -1 in a
  // signed 32-bit dimension. The two bytes put at 136 form 0x5555 = 21845, which leaves 21 when
  // divided by 31, while a zlib header must be a multiple of 31. Version bytes 00 03 read
  // little-endian as 0x0300 = 768.
  const std::vector<Case> cases = {
      {"data cell array of 2^31-1 cells", patched(v5, dims_element(1, 26), dims_element(1, 0x7fffffff)),
       {"declares 2147483647 elements, but only", "(variable 'data')"}},
      {"scalars cell array of 2^32 cells", patched(v5, dims_element(1, 16), dims_element(65536, 65536)),
       {"declares 4294967296 elements", "(variable 'scalars')"}},
      {"scalar of 2^32 values", patched(v5, dims_element(1, 1), dims_element(65536, 65536)),
       {"an array declares 4294967296 values but holds 8 bytes of data type 9", "(variable 'scalars')"}},
      {"negative dimension", patched(v5, dims_element(1, 1), dims_element(1, 0xffffffffu)),
       {"an array has a negative dimension"}},
      {"v5 file cut in half", v5.substr(0, v5.size() / 2), {"declares", "bytes, but only"}},
      {"v7 file cut in half", v7.substr(0, v7.size() / 2), {"declares", "bytes, but only"}},
      {"v7 file with a damaged zlib header", v7.substr(0, 136) + "\x55\x55" + v7.substr(138),
       {"a compressed variable is damaged (zlib: incorrect header check)"}},
      {"v7.3 file cut in half", v73.substr(0, v73.size() / 2), {"shorter than its HDF5 superblock says"}},
      {"v7.3 header without HDF5", v73.substr(0, 512) + std::string(4096, '\0'), {"no HDF5 superblock"}},
      {"MAT-file header of an unknown version", patched(v5, std::string("\x00\x01IM", 4), std::string("\x00\x03IM", 4)),
       {"unknown version 768"}},
  };
#if defined(__SANITIZE_ADDRESS__)
  const std::string limit = "";
#else
  // ulimit -v counts KiB, so 1048576 is 1 GiB. It is set in the bash that starts the runner and
  // does not limit the test process.
  const std::string limit = "ulimit -v 1048576; ";
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_bytes(t.path + "/bad.mat", c.bytes);
    // The runner starts inside the temporary directory, so its message names plain 'bad.mat' and
    // the prefix check below needs no path. The inner command is quoted as a whole to reach bash
    // -c as one argument.
    mrbt::CommandResult r = mrbt::run_command("cd " + clit::q(t.path) + " && bash -c " +
                                              clit::q(limit + clit::runner() + " run bad.mat --seed 1 --dir out"));
    EXPECT_EQ(r.exit_status, 64) << r.err;
    // An abort or a segmentation fault would end the process by a signal, so zero shows that it
    // exited by itself.
    EXPECT_EQ(r.signal, 0);
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(r.err.rfind("mrbridge: input file 'bad.mat' is not a MATLAB .mat file that can be read (v5, v7 or v7.3): ", 0),
              0u)
        << r.err;
    for (const std::string& p : c.parts) EXPECT_TRUE(clit::contains(r.err, p)) << r.err;
    EXPECT_FALSE(mrbt::file_exists(t.path + "/out"));
  }
  // The undamaged files still run under the same limit (each in a directory of its own: a
  // directory holding a run's output takes no other run).
  int k = 0;
  for (const std::string* good : {&v5, &v7, &v73}) {
    write_bytes(t.path + "/good.mat", *good);
    const std::string ok = "ok" + std::to_string(k++);
    mrbt::CommandResult r = mrbt::run_command(
        "cd " + clit::q(t.path) + " && bash -c " +
        clit::q(limit + clit::runner() + " run good.mat --seed 1 --dir " + ok + " --log " + ok + ".log"));
    EXPECT_EQ(r.exit_status, 0) << r.err;
  }
}

// Bit flips all over a v5, a v7 and a v7.3 file: each read either succeeds or ends with a
// usage error, and the process survives (a v7.3 file's libhdf5 runs in a child process).
TEST(MatReadErrors, BitFlippedFilesAreReadOrRefusedNeverCrash) {
  clit::TempDir t("matflips");
  mrb::SimConfig cfg = clit::small_config();
  cfg.subjects = 2;
  for (mrb::MatFormat f : {mrb::MatFormat::V5, mrb::MatFormat::V7, mrb::MatFormat::V73}) {
    const std::string base = mrbt::read_file(clit::write_input(t.path, cfg, f));
    int refused = 0, read = 0;
    // About 400 flips of each v5/v7 file, 40 of the v7.3 file (each read there is a process).
    const std::size_t stride = base.size() / (f == mrb::MatFormat::V73 ? 40 : 400) + 1;
    // The + 1 in stride keeps it above zero for small files, where this loop would otherwise never
    // advance. A v5 file of 10000 bytes would give 10000 / 400 + 1 = 26 and so 385 flips.
    for (std::size_t at = 0; at < base.size(); at += stride) {
      std::string b = base;
      // Starting from a fresh copy, exactly one bit differs from base. The bit changes with the
      // offset: at 26 it is bit 26 % 8 = 2, mask 4.
      b[at] = static_cast<char>(b[at] ^ (1 << (at % 8)));
      write_bytes(t.path + "/f.mat", b);
      try {
        std::unique_ptr<mrb::MatInputs> in = mrb::read_mat_inputs("run", t.path + "/f.mat");
        ++read;
      } catch (const mrb::UsageError& e) {
        ++refused;
        EXPECT_TRUE(clit::contains(e.what(), "f.mat")) << e.what();
      }
    }
    // Both outcomes have to occur for each format; otherwise the flips would exercise only the
    // refusing or only the accepting path.
    EXPECT_GT(refused, 0);
    EXPECT_GT(read, 0);
  }
}

}  // namespace
