// Names are bytes: strings from outside that are not UTF-8 (file names, directories, messages
// that quote them, command-line arguments) written into run.json and chains.json and read back
// to the same bytes by every reader; UTF-8 ones are written as before, with no "_hex" key.
#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "base/error.h"
#include "driver/record.h"
#include "posterior/chains_record.h"
#include "posterior/run_record.h"
#include "support/cli_test_util.h"
#include "support/test_support.h"

namespace {

// The bytes FF and FE cannot occur anywhere in UTF-8, so each of them is invalid by itself.
const std::string kInput = "/data/in\xFF\xFE.mat";
// E9 opens a three-byte sequence in UTF-8, but the plain letter g follows it. As g is not a hex
// digit, it also ends the escape in the literal.
const std::string kLog = "/logs/l\xE9g.txt";  // Latin-1
// C0 80 is an overlong form of the zero byte, which UTF-8 forbids, so a decoder that only looks at
// lead and continuation bits would wrongly let it through.
const std::string kMessage = "cannot write /out/\xC0\x80x: No space left on device";

void write_text(const std::string& path, const std::string& text) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

mrb::RecordState failed_record(const std::string& input, const std::string& log, const std::string& message) {
  mrb::RecordState r;
  r.status = "failed";
  r.ended = true;
  r.exit_status = 2;
  r.message = message;
  r.info.input_path = input;
  r.info.console_log = log;
  r.version = "test";
  return r;
}

TEST(NamesAreBytes, RunRecordKeepsTheBytesForBothReaders) {
  const mrb::RecordState r = failed_record(kInput, kLog, kMessage);
  const std::string text = mrb::record_json(r);
  const nlohmann::json j = nlohmann::json::parse(text);  // the text is valid JSON (UTF-8)
  // Each invalid byte is shown as one U+FFFD (EF BF BD), so FF FE gives two of them. The original
  // bytes cannot be recovered from this form.
  EXPECT_EQ(j["input"]["path"], "/data/in\xEF\xBF\xBD\xEF\xBF\xBD.mat");
  // The hex covers the whole string, not just the bad bytes: 8 bytes for "/data/in", then ff fe,
  // then 4 for ".mat", 14 bytes in 28 digits.
  EXPECT_EQ(j["input"]["path_hex"], "2f646174612f696efffe2e6d6174");
  EXPECT_TRUE(j.contains("console_log_hex"));
  EXPECT_TRUE(j.contains("message_hex"));
  // The driver's reader (resume, status) and the posterior's (summary, report, export).
  const mrb::RecordState back = mrb::parse_record(text, "run.json");
  EXPECT_EQ(back.info.input_path, kInput);
  EXPECT_EQ(back.info.console_log, kLog);
  EXPECT_EQ(back.message, kMessage);
  clit::TempDir t("bytes");
  // This reader takes a directory and finds run.json in it, so the text has to be on disk, while
  // parse_record takes it from memory.
  write_text(t.path + "/run.json", text);
  const mrb::RunRecord rec = mrb::read_run_record(t.path);
  EXPECT_EQ(rec.input_path, kInput);
  EXPECT_EQ(rec.message, kMessage);
}

TEST(NamesAreBytes, Utf8NamesAreWrittenAsBeforeWithoutHex) {
  const std::string text = mrb::record_json(failed_record("/data/caf\xC3\xA9.mat", "/logs/a.txt", "a message"));
  EXPECT_EQ(text.find("_hex"), std::string::npos) << text;
  EXPECT_NE(text.find("\"path\": \"/data/caf\xC3\xA9.mat\""), std::string::npos) << text;
}

TEST(NamesAreBytes, AHexThatIsNotHexIsRefusedByName) {
  std::string text = mrb::record_json(failed_record(kInput, "", ""));
  const std::string good = "2f646174612f696efffe2e6d6174";
  // The replacement has an even length, so it is the digit check that must refuse it: 2f is a
  // valid pair, 6x is not.
  text.replace(text.find(good), good.size(), "2f6x");
  try {
    // The second argument only labels the message here; no such file exists.
    mrb::parse_record(text, "D/run.json");
    ADD_FAILURE() << "accepted";
  } catch (const mrb::Error& e) {
    EXPECT_EQ(std::string(e.what()), "D/run.json: \"path_hex\" is not a string of hexadecimal byte pairs");
  }
}

TEST(NamesAreBytes, ChainsRecordKeepsTheBytes) {
  mrb::ChainsRecord rec;
  rec.version = "test";
  rec.input = kInput;
  rec.seed = 3;
  rec.init.from = "/starts/\xFF.json";
  rec.init.files = "chain-k/init.json";
  // Only one of the four arguments is not UTF-8, so the comparison below also checks that its
  // neighbours and the order survive.
  rec.chain_args = {"--init", "/starts/\xFF.json", "--sampler", "standard"};
  mrb::ChainRecord c;
  c.index = 1;
  c.dir = "chain-\xFF";
  c.message = kMessage;
  rec.chains.push_back(c);
  const std::string text = mrb::chains_record_json(rec);
  EXPECT_NO_THROW(nlohmann::json::parse(text));
  const mrb::ChainsRecord back = mrb::parse_chains_record(text, "chains.json");
  EXPECT_EQ(back.input, kInput);
  EXPECT_EQ(back.init.from, rec.init.from);
  EXPECT_EQ(back.chain_args, rec.chain_args);
  ASSERT_EQ(back.chains.size(), 1u);
  EXPECT_EQ(back.chains[0].dir, c.dir);
  EXPECT_EQ(back.chains[0].message, kMessage);
  // UTF-8 names: no hex anywhere.
  rec.input = "/data/in.mat";
  // Each field that held invalid bytes has to be replaced, since a single one left over would
  // bring a "_hex" key back and fail the last check.
  rec.init.from = "/starts/a.json";
  rec.chain_args = {"--init", "/starts/a.json"};
  rec.chains[0].dir = "chain-1";
  rec.chains[0].message = "";
  EXPECT_EQ(mrb::chains_record_json(rec).find("_hex"), std::string::npos);
}

}  // namespace
