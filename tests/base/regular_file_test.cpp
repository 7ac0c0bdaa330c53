// Bounded reads of regular files: every kind of file that is not one is refused without
// blocking, sizes are held against the limit before anything is allocated, long reads go in
// chunks with the host's stop check between them.
#include "base/regular_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/host.h"
#include "support/test_support.h"

namespace {

mrb::ReadLimit limit_of(std::uint64_t most) {
  mrb::ReadLimit l;
  l.most_bytes = most;
  l.bound = "the test's limit";
  return l;
}

class RegularFile : public testing::Test {
 protected:
  void SetUp() override { dir = mrbt::make_temp_dir("regular"); }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::string dir;
};

// Each kind of path through each entry: the same refusal, naming what it is; a FIFO with no
// writer must not block the open (the test would hang).
TEST_F(RegularFile, WhatIsNotARegularFileIsRefusedByItsKind) {
  ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0644), 0);
  ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0755), 0);
  ASSERT_EQ(symlink("/dev/zero", (dir + "/zero").c_str()), 0);
  std::ofstream(dir + "/plain") << "12345";
  ASSERT_EQ(symlink((dir + "/plain").c_str(), (dir + "/link").c_str()), 0);
  const struct {
    std::string path;
    int err;
    const char* why;
  } cases[] = {
      {dir + "/fifo", EINVAL, "it is a FIFO, not a regular file"},
      {dir + "/sub", EINVAL, "it is a directory, not a regular file"},
      {dir + "/zero", EINVAL, "it is a character device, not a regular file"},
      {"/dev/null", EINVAL, "it is a character device, not a regular file"},
      {dir + "/absent", ENOENT, "No such file or directory"},
      {dir + "/plain", 0, ""},
      {dir + "/link", 0, ""},  // a link to a regular file is read through
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::string text = "old";
    mrb::FileFault f = mrb::read_regular_file(c.path, limit_of(100), &text);
    EXPECT_EQ(f.err, c.err);
    EXPECT_EQ(f.why, c.why);
    EXPECT_EQ(text, c.err ? "" : "12345");
    std::uint64_t size = 7;
    f = mrb::check_regular_file(c.path, limit_of(100), &size);
    EXPECT_EQ(f.err, c.err);
    EXPECT_EQ(f.why, c.why);
    EXPECT_EQ(size, c.err ? 7u : 5u);
    std::FILE* s = mrb::open_regular_stream(c.path, limit_of(100), &f);
    EXPECT_EQ(s != nullptr, c.err == 0);
    EXPECT_EQ(f.why, c.why);
    if (s) std::fclose(s);
  }
  EXPECT_EQ(mrb::file_kind(S_IFSOCK), "a socket");
  EXPECT_EQ(mrb::file_kind(S_IFBLK), "a block device");
}

// The size is held against the limit from fstat, before the content is allocated: a sparse file
// of 1 GB is refused at once, and the bound is exact (most_bytes passes, one more does not).
TEST_F(RegularFile, TheSizeIsCheckedAgainstTheLimitBeforeReading) {
  const std::string sparse = dir + "/sparse";
  std::ofstream(sparse).put('x');
  ASSERT_EQ(truncate(sparse.c_str(), std::int64_t(1) << 30), 0);
  std::string text;
  mrb::FileFault f = mrb::read_regular_file(sparse, limit_of(1 << 20), &text);
  EXPECT_EQ(f.err, EFBIG);
  EXPECT_EQ(f.why, "it holds 1073741824 bytes, more than the 1048576 bytes of the test's limit");
  EXPECT_EQ(text.capacity() < 4096, true);  // nothing was allocated for it

  const std::string ten = dir + "/ten";
  std::ofstream(ten) << "0123456789";
  EXPECT_FALSE(mrb::read_regular_file(ten, limit_of(10), &text));
  EXPECT_EQ(text, "0123456789");
  f = mrb::read_regular_file(ten, limit_of(9), &text);
  EXPECT_EQ(f.err, EFBIG);
  EXPECT_EQ(text, "");
  EXPECT_FALSE(mrb::check_regular_file(sparse, mrb::any_size()));
}

// A host whose stop check counts its calls and throws the stop error on the given one.
class StoppingHost : public mrb::Host {
 public:
  explicit StoppingHost(int stop_at) : stop_at_(stop_at) {}
  void check_stop() override {
    if (++calls == stop_at_) mrb::fail("mrbridge:stopped", "stopped by SIGTERM", 143);
  }
  int calls = 0;

 private:
  int stop_at_;
};

// A file of three and a half chunks is read whole, with the stop check before every chunk; a
// stop request ends the read at the next chunk with the host's error.
TEST_F(RegularFile, LongReadsGoInChunksThatAStopRequestEnds) {
  const std::string big = dir + "/big";
  std::string content(mrb::kReadChunk * 3 + mrb::kReadChunk / 2, '\0');
  for (std::size_t k = 0; k < content.size(); ++k) content[k] = static_cast<char>('a' + k % 26);
  std::ofstream(big, std::ios::binary) << content;

  StoppingHost never(0);
  mrb::ReadLimit l = limit_of(content.size());
  l.host = &never;
  std::string text;
  EXPECT_FALSE(mrb::read_regular_file(big, l, &text));
  EXPECT_EQ(text == content, true);
  EXPECT_EQ(never.calls, 4);

  StoppingHost second(2);
  l.host = &second;
  try {
    mrb::read_regular_file(big, l, &text);
    ADD_FAILURE() << "the read went on after the stop request";
  } catch (const mrb::Error& e) {
    EXPECT_EQ(e.id(), "mrbridge:stopped");
    EXPECT_EQ(e.exit_status(), 143);
  }
  EXPECT_EQ(second.calls, 2);
}

}  // namespace
