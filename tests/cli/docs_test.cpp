// Every command block of the README and of docs/ and examples/ runs as written: ```sh blocks in
// bash, ```matlab blocks in octave-cli, each in a fresh folder that holds this checkout's build
// (a link), matlab (a link) and a copy of examples, with small sizes set through the variables
// the blocks read (ITER). A block preceded by "<!-- docs-test: skip: REASON -->" is not run; the
// reason must be given. Unlabelled and ```text blocks are output or synopses, not commands.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/cli_test_util.h"

namespace {

using clit::q;

struct Block {
  std::string file;
  int line = 0;
  std::string lang, text, skip_reason;
  bool skip = false;
};

std::vector<Block> blocks_of(const std::string& rel) {
  std::vector<Block> out;
  std::istringstream in(mrbt::read_file(mrbt::source_dir() + "/" + rel));
  std::string line, last_comment;
  int n = 0;
  bool inside = false;
  Block cur;
  while (std::getline(in, line)) {
    ++n;
    if (!inside && line.compare(0, 3, "```") == 0) {
      inside = true;
      cur = Block();
      cur.file = rel;
      cur.line = n;
      cur.lang = line.substr(3);
      const std::string mark = "<!-- docs-test: skip:";
      if (last_comment.compare(0, mark.size(), mark) == 0) {
        cur.skip = true;
        cur.skip_reason = last_comment.substr(mark.size());
      }
      continue;
    }
    if (inside && line.compare(0, 3, "```") == 0) {
      inside = false;
      out.push_back(cur);
      last_comment.clear();
      continue;
    }
    if (inside) {
      cur.text += line + "\n";
    } else if (!line.empty()) {
      last_comment = line;
    }
  }
  EXPECT_FALSE(inside) << rel << ": a block is not closed";
  return out;
}

bool runs(const Block& b) { return b.lang == "sh" || b.lang == "bash" || b.lang == "matlab" || b.lang == "octave"; }

// A folder like a checkout: build and matlab linked, examples copied (a block may rewrite them).
std::string checkout_like(const std::string& dir) {
  const std::string src = mrbt::source_dir();
  const std::string cmd = "cd " + q(dir) + " && ln -s " + q(MRBRIDGE_BINARY_DIR) + " build && ln -s " +
                          q(src + "/matlab") + " matlab && cp -r " + q(src + "/examples") + " examples";
  mrbt::CommandResult r = mrbt::run_command(cmd);
  return r.exit_status == 0 ? "" : r.err;
}

class DocsBlocks : public ::testing::TestWithParam<std::string> {};

TEST_P(DocsBlocks, EveryCommandBlockRunsAsWritten) {
  const std::vector<Block> blocks = blocks_of(GetParam());
  const bool have_octave = mrbt::run_command("command -v octave-cli").exit_status == 0 &&
                           mrbt::file_exists(std::string(MRBRIDGE_BINARY_DIR) + "/mrbridge.mex");
  int ran = 0, command_blocks = 0;
  for (const Block& b : blocks) {
    if (!runs(b)) continue;
    ++command_blocks;
    SCOPED_TRACE(b.file + ":" + std::to_string(b.line) + " (" + b.lang + ")");
    if (b.skip) {
      // A skipped block says why.
      EXPECT_GT(b.skip_reason.find_first_not_of(" -"), 0u);
      EXPECT_NE(b.skip_reason.find_first_not_of(" ->"), std::string::npos) << "no reason given";
      continue;
    }
    const bool octave = b.lang == "matlab" || b.lang == "octave";
    if (octave && !have_octave) {
      std::printf("[ SKIPPED  ] %s:%d: octave-cli or build/mrbridge.mex is missing\n", b.file.c_str(), b.line);
      continue;
    }
    clit::TempDir work("docs");
    ASSERT_EQ(checkout_like(work.path), "");
    const std::string env = "ITER=40 MRBRIDGE_RUNNER=" + clit::runner() + " ";
    mrbt::CommandResult r;
    if (octave) {
      std::ofstream(work.path + "/docs_block.m") << b.text;
      r = mrbt::run_command("cd " + q(work.path) + " && " + env +
                            "timeout 600 octave-cli --no-gui --norc --no-history --quiet --eval docs_block");
    } else {
      std::ofstream(work.path + "/docs_block.sh") << b.text;
      r = mrbt::run_command("cd " + q(work.path) + " && " + env + "timeout 600 bash -e -o pipefail docs_block.sh");
    }
    EXPECT_EQ(r.exit_status, 0) << b.text << "\n--- stdout:\n" << r.out << "\n--- stderr:\n" << r.err;
    EXPECT_EQ(r.signal, 0);
    ++ran;
  }
  EXPECT_GT(command_blocks, 0) << GetParam() << " has no command block";
  (void)ran;
}

const std::vector<std::string>& files_with_commands() {
  static const std::vector<std::string> f = {"README.md", "docs/chains-and-report.md", "docs/octave-matlab.md",
                                             "examples/README.md", "docs/import.md", "docs/case-study-pbc.md"};
  return f;
}

// No page of docs/ (nor the two READMEs) has a command block that the test above leaves out.
TEST(DocsFiles, EveryPageWithCommandBlocksIsRun) {
  mrbt::CommandResult ls = mrbt::run_command("cd " + q(mrbt::source_dir()) + " && ls docs/*.md");
  ASSERT_EQ(ls.exit_status, 0);
  std::istringstream names(ls.out + "README.md\nexamples/README.md\n");
  std::string name;
  int pages = 0;
  while (std::getline(names, name)) {
    if (name.empty()) continue;
    ++pages;
    bool listed = false;
    for (const auto& f : files_with_commands()) listed = listed || f == name;
    int commands = 0;
    for (const Block& b : blocks_of(name)) commands += runs(b);
    EXPECT_TRUE(listed || commands == 0) << name << " has " << commands << " command block(s) that no test runs";
  }
  EXPECT_GE(pages, 6);
}

INSTANTIATE_TEST_SUITE_P(Files, DocsBlocks, ::testing::ValuesIn(files_with_commands()),
                         [](const ::testing::TestParamInfo<std::string>& i) {
                           std::string n;
                           for (char c : i.param) n += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return n;
                         });

}  // namespace
