// Readers of a run directory's output files and the names of the model's parameters.
#include "posterior/results.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/host.h"
#include "base/regular_file.h"
#include "driver/files.h"
#include "driver/path_store.h"

namespace mrb {

namespace {

// Being noreturn, this and parse_error can end a branch without a return value, and the code after
// a failed check may rely on the check having held.
[[noreturn]] void read_error(const std::string& path, const std::string& why) {
  fail("mrbridge:results:read", "cannot read " + path + ": " + why);
}

[[noreturn]] void parse_error(const std::string& path, std::size_t line, const std::string& what) {
  fail("mrbridge:results:parse", path + ":" + std::to_string(line) + ": " + what);
}

// Shortened copy of a token for messages.
std::string shown(const std::string& s) {
  // Tokens of up to 40 characters are shown whole; a 45-character one becomes its first 40 and
  // "...", so a damaged file cannot flood the message.
  std::string t = s.size() > 40 ? s.substr(0, 40) + "..." : s;
  return "'" + t + "'";
}

// The whole text of a file. For an appended file (warnings given) a last line without its line
// end is the one a stopped or killed run was writing: it is left out, with a warning.
// Only a regular file within the limit (the workspace limit when none is given) is read.
std::istringstream open_or_throw(const std::string& path, std::vector<std::string>* warnings = nullptr,
                                 const ReadLimit* limit = nullptr) {
  std::string text, why;
  // A zero return means success. For EIO the message is a plain "read failed"; for other errors
  // the reason set by read_whole_file is passed on.
  if (const int err = read_whole_file(path, &text, &why, limit)) read_error(path, err == EIO ? "read failed" : why);
  // Without a warnings list the text is kept as it is, so a last line without its line end is read
  // like the others. An empty file gives no warning either.
  if (warnings && !text.empty() && text.back() != '\n') {
    const std::size_t nl = text.rfind('\n');
    const std::size_t keep = nl == std::string::npos ? 0 : nl + 1;
    std::size_t line = 1;
    for (std::size_t k = 0; k < keep; ++k)
      if (text[k] == '\n') ++line;
    warnings->push_back(path + ":" + std::to_string(line) +
                        ": the last line is cut off (the run was interrupted while writing it); it is left out");
    text.resize(keep);
  }
  return std::istringstream(text);
}

// A fixed set of characters, so the split does not depend on the locale, and a negative char is no
// problem as it would be for std::isspace.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// Splits a line at whitespace (and, when commas is set, at commas too).
std::vector<std::string> tokens(const std::string& line, bool commas) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : line) {
    // Runs of separators count as one, so no token is ever empty: "NR=1, ACC=5" gives two tokens,
    // and "1,,2" also gives two. A missing field therefore shows up as a wrong token count in the
    // callers.
    if (is_space(c) || (commas && c == ',')) {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

// Accepts a token only when strtod consumes all of it, so "1.5x" is refused. "nan" and "inf" pass,
// and out is left alone on failure.
bool parse_double(const std::string& tok, double* out) {
  if (tok.empty()) return false;
  const char* s = tok.c_str();
  char* end = nullptr;
  double v = std::strtod(s, &end);
  if (end == s || *end != '\0') return false;
  *out = v;
  return true;
}

// Like parse_double, but for decimal whole numbers: "12.0" is refused because strtol stops at the
// point.
bool parse_long(const std::string& tok, long* out) {
  if (tok.empty()) return false;
  const char* s = tok.c_str();
  char* end = nullptr;
  // strtol sets errno only on an error and never clears it, so an old ERANGE would otherwise make
  // a good number look out of range.
  errno = 0;
  long v = std::strtol(s, &end, 10);
  if (end == s || *end != '\0' || errno == ERANGE) return false;
  *out = v;
  return true;
}

// An empty line is blank too, since all_of holds for an empty range. Readers that index the first
// token rely on this test having removed lines without tokens.
bool blank(const std::string& line) {
  return std::all_of(line.begin(), line.end(), [](char c) { return is_space(c); });
}

}  // namespace

// Steps through the row-major values with stride cols. The caller must pass col < cols, as nothing
// is checked here; a table without rows gives an empty vector.
std::vector<double> Table::column(std::size_t col) const {
  std::vector<double> out(rows);
  for (std::size_t r = 0; r < rows; ++r) out[r] = v[r * cols + col];
  return out;
}

// The search compares the resolution number, not the position, because a directory may lack some
// resolutions. The pointer refers into res and is valid only while res is unchanged.
const ResolutionResults* RunResults::find(int r) const {
  for (const auto& x : res)
    if (x.resolution == r) return &x;
  return nullptr;
}


std::vector<int> find_resolutions(const std::string& dir) {
  std::vector<int> out;
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  // A directory that cannot be opened gives an empty list and no error; read_run tests for a
  // directory first, so that it can tell the two cases apart.
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    const char* n = e->d_name;
    if (std::strncmp(n, "Epara", 5) != 0) continue;
    const char* p = n + 5;
    // strtol would also accept leading blanks or a sign, so the first character after the prefix
    // must be a digit.
    if (!*p || !(*p >= '0' && *p <= '9')) continue;
    char* end = nullptr;
    long r = std::strtol(p, &end, 10);
    // What follows the number must be exactly ".txt", which refuses "Epara2.txt.bak". The upper
    // limit keeps the conversion to int exact and also catches a number too large for strtol,
    // which comes back as LONG_MAX.
    if (std::strcmp(end, ".txt") != 0 || r < 0 || r > 1000000) continue;
    out.push_back(static_cast<int>(r));
  }
  closedir(d);
  // readdir gives the entries in no particular order, while callers expect increasing resolutions.
  // Sorting also brings equal numbers together, as unique needs; "Epara2.txt" and "Epara02.txt"
  // both give 2.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

Table read_table(const std::string& path, long expected_cols, std::vector<std::string>* warnings,
                 const ReadLimit* limit) {
  std::istringstream in = open_or_throw(path, warnings, limit);
  Table t;
  std::string line;
  std::size_t lineno = 0;
  // The first non-blank line fixes the number of columns for the whole table. A flag is kept for
  // this because cols alone would not say whether a line has been seen.
  bool have_cols = false;
  while (std::getline(in, line)) {
    ++lineno;
    if (blank(line)) continue;
    std::vector<std::string> tok = tokens(line, false);
    if (!have_cols) {
      t.cols = tok.size();
      have_cols = true;
      // A negative expected_cols accepts whatever width the first line has. Later lines are
      // compared with that first line, so this check is needed only once.
      if (expected_cols >= 0 && static_cast<long>(t.cols) != expected_cols)
        parse_error(path, lineno, "expected " + std::to_string(expected_cols) + " values, found " +
                                      std::to_string(tok.size()));
    } else if (tok.size() != t.cols) {
      parse_error(path, lineno, "expected " + std::to_string(t.cols) +
                                    " values as on the first line, found " + std::to_string(tok.size()));
    }
    // Values are appended in reading order, which gives the row-major layout that at and column
    // depend on; rows is raised only after the whole line has been accepted.
    for (const auto& s : tok) {
      double x;
      if (!parse_double(s, &x)) parse_error(path, lineno, "expected a number, found " + shown(s));
      t.v.push_back(x);
    }
    ++t.rows;
  }
  if (in.bad()) read_error(path, "read failed");
  // A file without data still reports the requested width, with 0 rows, so a caller that checks
  // cols does not mistake an empty table for one of the wrong shape.
  if (!have_cols && expected_cols > 0) t.cols = static_cast<std::size_t>(expected_cols);
  return t;
}

std::vector<long> read_counts(const std::string& path) {
  std::istringstream in = open_or_throw(path);
  std::vector<long> out;
  std::string line;
  std::size_t lineno = 0;
  while (std::getline(in, line)) {
    ++lineno;
    // Line breaks have no meaning here: the counts of all lines go into one list. Blank lines give
    // no tokens and need no test, and the line number serves the message only.
    for (const auto& s : tokens(line, false)) {
      long x;
      if (!parse_long(s, &x)) parse_error(path, lineno, "expected a whole number, found " + shown(s));
      out.push_back(x);
    }
  }
  if (in.bad()) read_error(path, "read failed");
  return out;
}

std::vector<AcceptLine> read_accept_lines(const std::string& path, int ncounts,
                                          std::vector<std::string>* warnings) {
  std::istringstream in = open_or_throw(path, warnings);
  std::vector<AcceptLine> out;
  std::string line;
  std::size_t lineno = 0;
  // The form quoted in error messages; the dots appear only when more than one count is expected.
  const std::string want = "\"NR=<r>, ACC=<count>" + std::string(ncounts > 1 ? ", ...\"" : "\"");
  while (std::getline(in, line)) {
    ++lineno;
    if (blank(line)) continue;
    // Splitting at commas as well as blanks leaves ncounts + 1 tokens: with ncounts = 2, "NR=2,
    // ACC=10, 3" gives "NR=2", "ACC=10" and "3".
    std::vector<std::string> tok = tokens(line, true);
    // Expected tokens: "NR=<r>", "ACC=<a0>", then ncounts - 1 plain counts.
    if (tok.size() != static_cast<std::size_t>(ncounts) + 1 || tok[0].compare(0, 3, "NR=") != 0 ||
        tok[1].compare(0, 4, "ACC=") != 0)
      parse_error(path, lineno, "expected " + want + " with " + std::to_string(ncounts) +
                                    " count(s), found " + shown(line));
    AcceptLine a;
    long r;
    if (!parse_long(tok[0].substr(3), &r) || r < 0)
      parse_error(path, lineno, "bad resolution number in " + shown(tok[0]));
    a.resolution = static_cast<int>(r);
    // The first count shares its token with "ACC=", so its four leading characters are cut off.
    // Count k > 0 is token k + 1, because token 0 holds the resolution.
    for (int k = 0; k < ncounts; ++k) {
      const std::string s = k == 0 ? tok[1].substr(4) : tok[static_cast<std::size_t>(k) + 1];
      long c;
      if (!parse_long(s, &c)) parse_error(path, lineno, "expected a whole number, found " + shown(s));
      a.counts.push_back(c);
    }
    out.push_back(a);
  }
  if (in.bad()) read_error(path, "read failed");
  return out;
}

std::vector<CrossLogLine> read_cross_log(const std::string& path, std::vector<std::string>* warnings) {
  std::istringstream in = open_or_throw(path, warnings);
  std::vector<CrossLogLine> out;
  std::string line;
  std::size_t lineno = 0;
  while (std::getline(in, line)) {
    ++lineno;
    if (blank(line)) continue;
    std::vector<std::string> tok = tokens(line, true);
    // The exact count is checked before the loop below indexes tok[0] to tok[9] and fills the
    // fixed array of ten terms.
    if (tok.size() != 10)
      parse_error(path, lineno, "expected 10 comma-separated numbers, found " + std::to_string(tok.size()));
    CrossLogLine c;
    for (int k = 0; k < 10; ++k)
      if (!parse_double(tok[k], &c.term[k])) parse_error(path, lineno, "expected a number, found " + shown(tok[k]));
    out.push_back(c);
  }
  if (in.bad()) read_error(path, "read failed");
  return out;
}

// The name of one draw's text file, such as "EY/EY_1_0.txt" for the first draw of resolution 1.
// Reading and counting both build it here, so they agree on the numbering.
static std::string path_store_name(const std::string& dir, int r, int s) {
  return join_path(dir, "EY/EY_" + std::to_string(r) + "_" + std::to_string(s) + ".txt");
}

namespace {

// The binary store of resolution r, opened and its header read; nullptr when there is none.
struct BinaryStore {
  // The destructor closes the stream, also when an error is thrown after opening. The struct must
  // not be copied, since both copies would close the same stream; it is therefore filled through a
  // pointer.
  std::FILE* f = nullptr;
  PathStoreHeader h;
  std::string path;
  ~BinaryStore() {
    if (f) std::fclose(f);
  }
};

// Returns false only when the file does not exist, which sends the caller to the text files. A
// store that exists but cannot be opened or has a bad header throws, so it is never passed over
// silently in favour of text files.
bool open_binary_store(const std::string& dir, int r, BinaryStore* b) {
  b->path = join_path(dir, binary_store_name(r));
  if (!path_exists(b->path)) return false;
  // Read a draw at a time: the header's draws bound what is allocated, the file's size the draws.
  FileFault fault;
  b->f = open_regular_stream(b->path, any_size(), &fault);
  if (!b->f) read_error(b->path, fault.why);
  std::string why;
  if (!read_store_header(b->f, &b->h, &why)) parse_error(b->path, 1, why);
  return true;
}

}  // namespace

std::vector<double> read_path_store(const std::string& dir, int r, int s) {
  BinaryStore b;
  if (open_binary_store(dir, r, &b)) {
    // Draws count from 0, so a store of 100 has draws 0 to 99. The sign is tested first because a
    // negative s would turn into a huge number in the unsigned comparison.
    if (s < 0 || static_cast<std::uint64_t>(s) >= b.h.draws)
      parse_error(b.path, 1, "no draw " + std::to_string(s) + " (the store holds " +
                                 std::to_string(b.h.draws) + ")");
    // The header fixes the number of values in a draw, and the buffer must have that size before
    // read_store_draw writes into it.
    std::vector<double> out(b.h.values_per_draw);
    if (!read_store_draw(b.f, b.h, static_cast<std::uint64_t>(s), out.data())) read_error(b.path, "read failed");
    return out;
  }
  const std::string path = path_store_name(dir, r, s);
  // The text form holds one draw in a file, so all its values are joined into one list whatever
  // the line layout. A missing file throws.
  std::istringstream in = open_or_throw(path);
  std::vector<double> out;
  std::string line;
  std::size_t lineno = 0;
  while (std::getline(in, line)) {
    ++lineno;
    for (const auto& t : tokens(line, false)) {
      double x;
      if (!parse_double(t, &x)) parse_error(path, lineno, "expected a number, found " + shown(t));
      out.push_back(x);
    }
  }
  if (in.bad()) read_error(path, "read failed");
  return out;
}

int count_path_store(const std::string& dir, int r) {
  BinaryStore b;
  if (open_binary_store(dir, r, &b)) return static_cast<int>(b.h.draws);
  // Counting stops at the first gap: with files for draws 0, 1 and 3 the result is 2, and draws 0
  // to result - 1 can each be asked for.
  int s = 0;
  while (path_exists(path_store_name(dir, r, s))) ++s;
  return s;
}

// Tests only that the file exists. Its header is checked when the store is opened for counting or
// reading.
bool binary_path_store(const std::string& dir, int r) { return path_exists(join_path(dir, binary_store_name(r))); }
AdaptRecord read_adapt(const std::string& path) {
  std::istringstream in = open_or_throw(path);
  AdaptRecord a;
  std::string line;
  std::size_t lineno = 0;
  // The file has two kinds of lines: keyword lines, and a table of moves that starts after the
  // "move" heading. This flag tells which kind is being read; a "factor" line ends the table.
  bool in_moves = false;
  // Captures lineno by reference, so a message names the line being read at the time of the call.
  auto whole = [&](const std::string& t, long* v) {
    if (!parse_long(t, v)) parse_error(path, lineno, "expected a whole number, found " + shown(t));
  };
  while (std::getline(in, line)) {
    ++lineno;
    if (blank(line)) continue;
    const std::vector<std::string> w = tokens(line, false);
    long v = 0;
    if (w[0] == "factor") {
      in_moves = false;
      continue;  // the direction factors are for people reading the file
    }
    if (w[0] == "move") {
      in_moves = true;
      continue;
    }
    // Inside the table each line is a move whatever its first word, so this test must come before
    // the keywords. A keyword line placed after the moves would be refused for its word count or
    // read as a move.
    if (in_moves) {
      if (w.size() != 5) parse_error(path, lineno, "expected 'name attempts accepted scale available'");
      AdaptMove m;
      m.name = w[0];
      whole(w[1], &m.attempts);
      whole(w[2], &m.accepted);
      char* end = nullptr;
      m.scale = std::strtod(w[3].c_str(), &end);
      if (end == w[3].c_str() || *end != '\0') parse_error(path, lineno, "expected a scale, found " + shown(w[3]));
      whole(w[4], &v);
      // The last column is a whole number used as a yes or no: 0 means not available, other values
      // mean available.
      m.available = v != 0;
      a.moves.push_back(m);
      continue;
    }
    // A keyword counts only with the right number of words, as in "iterations 500 of 1000", which
    // sets iterations to 500 and niter to 1000. Otherwise the line falls through to the error at
    // the end of the chain.
    if (w[0] == "sampler" && w.size() == 2) {
      a.sampler = w[1];
    } else if (w[0] == "resolution" && w.size() == 2) {
      whole(w[1], &v);
      a.resolution = static_cast<int>(v);
    } else if (w[0] == "iterations" && w.size() == 4 && w[2] == "of") {
      whole(w[1], &v);
      a.iterations = static_cast<int>(v);
      whole(w[3], &v);
      a.niter = static_cast<int>(v);
    } else if (w[0] == "burn_in" && w.size() == 2) {
      whole(w[1], &v);
      a.burn_in = static_cast<int>(v);
    } else if (w[0] == "frozen_at" && w.size() == 2) {
      whole(w[1], &v);
      a.frozen_at = static_cast<int>(v);
    } else if (w[0] == "path_updates_per_cycle" && w.size() == 2) {
      whole(w[1], &v);
      // A cycle needs at least one path update, so 0 and negative numbers are refused; a file
      // without this line keeps the default of 1.
      if (v < 1) parse_error(path, lineno, "expected a positive number of path updates, found " + shown(w[1]));
      a.path_updates = static_cast<int>(v);
    } else {
      parse_error(path, lineno, "unexpected line " + shown(line));
    }
  }
  if (in.bad()) read_error(path, "read failed");
  // The other keywords may be missing and keep their defaults, but a record without a sampler or
  // without moves is refused. Here lineno is the last line of the file.
  if (a.sampler.empty() || a.moves.empty()) parse_error(path, lineno, "no sampler line or no moves");
  return a;
}

std::uint64_t draws_table_bytes(long rows, long cols) {
  // All bits set is the largest 64-bit value and stands for "no bound".
  if (rows < 0 || cols < 0) return ~std::uint64_t(0);
  // The 1 is the line end of each row. For 1000 rows of 43 values this is 1000 * (43 * 320 + 1) =
  // 13,761,000 bytes.
  return static_cast<std::uint64_t>(rows) * (static_cast<std::uint64_t>(cols) * kMostValueBytes + 1);
}

RunResults read_run(const std::string& dir, const RunRecord* record) {
  RunResults run;
  run.dir = dir;
  if (!is_directory(dir)) read_error(dir, "not a directory");
  std::vector<int> rs = find_resolutions(dir);
  if (rs.empty()) read_error(dir, "no output files (Epara<r>.txt) in this directory");
  for (int r : rs) {
    ResolutionResults x;
    x.resolution = r;
    const std::string n = std::to_string(r);
    // The record's stored draws of a resolution bound its draws of para.
    const bool bounded = record && record->present && record->niter > 0 && record->nburn >= 0 && record->npara > 0;
    // With niter 5000 and nburn 1000 at most 4000 rows are expected. A burn-in longer than the run
    // gives 0, not a negative number, which would lift the bound.
    const long stored = bounded ? std::max(0L, record->niter - record->nburn) : -1;
    const ReadLimit para_limit = narrowed_read_limit(
        draws_table_bytes(stored, bounded ? record->npara : -1),
        "what " + std::to_string(stored) + " stored draws of " + std::to_string(bounded ? record->npara : 0) +
            " values can take (run.json)");
    // Any width is accepted. The file is appended to during a run, so a cut last line is dropped
    // with a warning.
    x.para = read_table(join_path(dir, "Epara" + n + ".txt"), -1, &run.warnings, &para_limit);
    x.has_para = true;
    // Sets the flag only after the table has been read, so a missing file leaves both untouched
    // and a malformed one throws out of read_run. No warnings list is passed, so no cut last line
    // is dropped.
    auto optional_table = [&](const std::string& name, Table* t, bool* has) {
      const std::string p = join_path(dir, name + n + ".txt");
      if (path_exists(p)) {
        *t = read_table(p);
        *has = true;
      }
    };
    optional_table("ELamb", &x.lamb, &x.has_lamb);
    optional_table("Emu", &x.mu, &x.has_mu);
    optional_table("ESIG", &x.sig, &x.has_sig);
    const std::string accy = join_path(dir, "ACCy" + n + ".txt");
    if (path_exists(accy)) {
      x.accy = read_counts(accy);
      x.has_accy = true;
    }
    // For a binary store this opens the file and reads its header, so a damaged store stops
    // read_run here, before a path is asked for.
    x.path_store_draws = count_path_store(dir, r);
    x.path_store_binary = binary_path_store(dir, r);
    const std::string adapt = join_path(dir, "adapt" + n + ".txt");
    if (path_exists(adapt)) {
      x.adapt = read_adapt(adapt);
      x.has_adapt = true;
    }
    run.res.push_back(std::move(x));
  }
  // These files collect lines of all resolutions and are read once, after the loop. A missing one
  // leaves its list empty; ACC_CR.txt carries 1 count on a line and ACC_bet_mh.txt carries 7.
  const std::string cr = join_path(dir, "ACC_CR.txt");
  if (path_exists(cr)) run.acc_cr = read_accept_lines(cr, 1, &run.warnings);
  const std::string bl = join_path(dir, "ACC_bet_mh.txt");
  if (path_exists(bl)) run.acc_blocks = read_accept_lines(bl, 7, &run.warnings);
  const std::string tp = join_path(dir, "tmpp.txt");
  if (path_exists(tp)) run.cross_log = read_cross_log(tp, &run.warnings);
  return run;
}

const AcceptLine* last_accept_line(const std::vector<AcceptLine>& lines, int r) {
  // The loop does not stop at a match, so a later line replaces an earlier one: with lines for
  // resolutions 0, 1, 0 and r = 0 the third is returned. The pointer is valid only as long as
  // lines is unchanged.
  const AcceptLine* found = nullptr;
  for (const auto& a : lines)
    if (a.resolution == r) found = &a;
  return found;
}

}  // namespace mrb
