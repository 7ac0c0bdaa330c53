// `mrbridge loo`: the log-likelihood files of a run, their reuse, loo.csv and the comparison of
// runs by PSIS-LOO over subjects (posterior/loo.h; the method in posterior/psis.h).
#include "posterior/loo.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>

#include "base/csv_field.h"
#include "base/error.h"
#include "base/host.h"
#include "base/sha256.h"
#include "driver/files.h"

namespace mrb {

namespace {

using nlohmann::json;

// NaN and the infinities are spelled as parse_number reads them back. Seventeen significant digits
// are enough for a double to survive the trip through text unchanged, and the longest such number,
// such as -1.7976931348623157e+308, is 24 characters, well inside buf.
std::string num(double x) {
  if (std::isnan(x)) return "NA";
  if (std::isinf(x)) return x > 0 ? "Inf" : "-Inf";
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", x);
  return buf;
}

std::string join(const std::string& dir, const char* name) { return (std::filesystem::path(dir) / name).string(); }

// Failure throws instead of returning a status, so in write_log_lik a failed CSV stops the
// function before the record is written. r.opening only picks the wording of the message.
void write_text(const std::string& path, const std::string& text) {
  const FileResult r = write_file_atomically(path, text.data(), text.size(), false);
  if (!r.ok()) fail("mrbridge:loo:write", file_error(r.opening ? "Cannot open" : "Cannot write", path, r.err));
}

std::string read_text(const std::string& path) {
  std::string text;
  const int err = read_whole_file(path, &text);
  if (err != 0) fail("mrbridge:loo:read", file_error("Cannot read", path, err));
  return text;
}

// The records of a CSV text: fields split at commas outside quotes, "" inside quotes a quote,
// records ended by LF (a CR before it dropped). A quoted field may hold line breaks.
std::vector<std::vector<std::string>> parse_csv(const std::string& text, const std::string& path) {
  // The loop keeps three pieces of state: the field being built (cur), the record being built
  // (row) and whether it is inside quotes. Outside quotes only a quote, a comma and LF have a
  // meaning.
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row;
  std::string cur;
  // any tells whether the current record has begun, which cur and row alone cannot: a last line
  // holding only "" has both empty and is still a record.
  bool quoted = false, any = false;
  long line = 1;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '"') {
        // Looking one character ahead separates a doubled quote from the closing one: "a""b"
        // yields a"b. The extra ++i steps over the second quote, which would otherwise end the
        // field.
        if (i + 1 < text.size() && text[i + 1] == '"') {
          cur += '"';
          ++i;
        } else {
          quoted = false;
        }
      } else {
        // Line breaks inside quotes belong to the field but still count, so the message about an
        // unclosed quote gives the physical line at which the text ran out.
        if (c == '\n') ++line;
        cur += c;
      }
      continue;
    }
    if (c == '"') {
      quoted = true;
      any = true;
    } else if (c == ',') {
      row.push_back(cur);
      cur.clear();
      any = true;
    } else if (c == '\n') {
      // A blank line also passes here and becomes a record with a single empty field, which the
      // readers below turn down by its field count or as a number.
      if (!cur.empty() && cur.back() == '\r') cur.pop_back();
      row.push_back(cur);
      rows.push_back(row);
      row.clear();
      cur.clear();
      any = false;
      ++line;
    } else {
      cur += c;
      any = true;
    }
  }
  if (quoted) fail("mrbridge:loo:read", path + ": a quoted field is not closed (line " + std::to_string(line) + ")");
  // A last record without a closing LF is kept, while a text that ends in LF adds no empty record:
  // "a,b\n1,2" and "a,b\n1,2\n" both give two records.
  if (any) {
    row.push_back(cur);
    rows.push_back(row);
  }
  return rows;
}

// The inverse of num. line and col count from 1 and serve only the message.
double parse_number(const std::string& s, const std::string& path, std::size_t line, std::size_t col) {
  if (s == "NA") return std::nan("");
  if (s == "Inf") return HUGE_VAL;
  if (s == "-Inf") return -HUGE_VAL;
  const char* b = s.c_str();
  char* e = nullptr;
  // strtod reports overflow through errno and does not reset it on success, so an old ERANGE would
  // otherwise condemn a good number.
  errno = 0;
  const double v = std::strtod(b, &e);
  // The end pointer must reach the end of the field, so "1.5x" is refused although strtod would
  // take its first three characters. An empty field is refused too: a missing number has to be
  // written NA.
  if (s.empty() || e != b + s.size() || errno == ERANGE)
    fail("mrbridge:loo:read", path + " line " + std::to_string(line) + ", column " + std::to_string(col) +
                                  ": '" + s + "' is not a number");
  return v;
}

long parse_whole(const std::string& s, const std::string& path, std::size_t line, std::size_t col) {
  const double v = parse_number(s, path, line, col);
  // The test is written as !(v >= 1.0) so that the NaN from "NA" fails it as well. Up to 1e15,
  // below 2^53, a double holds every whole number exactly, so the cast loses nothing; "3" and
  // "3.0" both give 3, "2.5" is refused.
  if (!(v >= 1.0) || v != std::floor(v) || v > 1e15)
    fail("mrbridge:loo:read", path + " line " + std::to_string(line) + ", column " + std::to_string(col) +
                                  ": '" + s + "' is not a whole number from 1");
  return static_cast<long>(v);
}

// A values table in log_lik.csv's layout: a header of subjects, then rows of numbers.
std::vector<double> read_value_table(const std::string& path, std::vector<std::string>* header, std::size_t rows_wanted) {
  const auto rows = parse_csv(read_text(path), path);
  // This must come before the row count below: with no rows at all, rows.size() - 1 would wrap
  // around to a huge unsigned number.
  if (rows.empty()) fail("mrbridge:loo:read", path + " is empty (no header of subject names)");
  *header = rows[0];
  const std::size_t n = header->size();
  if (rows.size() - 1 != rows_wanted)
    fail("mrbridge:loo:read", path + " has " + std::to_string(rows.size() - 1) + " rows of draws, but " +
                                  std::to_string(rows_wanted) + " are listed in " + kLogLikDrawsCsv);
  // Values are laid out row after row, so row r (from 1, after the header) and column c land at (r
  // - 1)*n + c, the layout of LogLikMatrix::value and mc_sd.
  std::vector<double> v;
  v.reserve(rows_wanted * n);
  for (std::size_t r = 1; r < rows.size(); ++r) {
    if (rows[r].size() != n)
      fail("mrbridge:loo:read", path + " line " + std::to_string(r + 1) + " has " + std::to_string(rows[r].size()) +
                                    " fields, the header " + std::to_string(n));
    for (std::size_t c = 0; c < n; ++c) v.push_back(parse_number(rows[r][c], path, r + 1, c + 1));
  }
  return v;
}

// v must hold chains*draws*subjects numbers in the matrix layout, for it is indexed without a
// check. The same function writes the values and their sds, which gives both files the same header
// and row order.
std::string value_table(const LogLikMatrix& m, const std::vector<double>& v) {
  std::string out;
  for (int i = 0; i < m.subjects; ++i) out += (i ? "," : "") + csv_field(m.subject_names[i]);
  out += "\n";
  const std::size_t S = static_cast<std::size_t>(m.chains) * m.draws;
  for (std::size_t s = 0; s < S; ++s) {
    for (int i = 0; i < m.subjects; ++i) out += (i ? "," : "") + num(v[s * m.subjects + i]);
    out += "\n";
  }
  return out;
}

// Both the record and the reuse test are built from this object, so the two cannot drift apart. A
// key added here makes existing records compare unequal, and their matrices are then estimated
// again. input is compared as the text given: "" and the spelled-out path of the same file count
// as different.
json options_json(const LogLikOptions& opt) {
  return json{{"draws", opt.draws},
              {"particles", opt.particles},
              {"sd_bound", opt.sd_bound},
              {"seed", opt.seed},
              {"input", opt.input}};
}

bool has_run(const std::string& dir) { return !run_digest(dir).empty(); }

}  // namespace

std::string run_digest(const std::string& dir) {
  namespace fs = std::filesystem;
  // The run directories: dir itself and its chain-<k> (k ascending).
  std::vector<std::pair<long, fs::path>> dirs = {{0, fs::path(dir)}};
  // With an error code, a directory that cannot be opened gives an empty iteration instead of an
  // exception, so a path that does not exist ends up with the digest "".
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    const std::string n = e.path().filename().string();
    // The name must be chain- followed by digits alone: chain-12 passes, chain- and chain-1a do
    // not.
    if (n.rfind("chain-", 0) != 0 || n.size() == 6 || n.find_first_not_of("0123456789", 6) != std::string::npos)
      continue;
    if (e.is_directory()) dirs.emplace_back(std::strtol(n.c_str() + 6, nullptr, 10), e.path());
  }
  // Directory iteration has no defined order, and the digest depends on the order of its lines.
  // Sorting by the number puts chain-2 before chain-10, and the run's own directory, numbered 0,
  // comes first.
  std::sort(dirs.begin(), dirs.end());
  std::string all;
  for (const auto& d : dirs) {
    for (const char* name : {"run.json", "chains.json"}) {
      const fs::path f = d.second / name;
      // The path is taken relative to dir, so moving or renaming the run directory keeps its
      // digest, while the same record under another chain changes it.
      if (fs::is_regular_file(f)) all += f.lexically_relative(dir).string() + " " + sha256_file(f.string()) + "\n";
    }
    // The stored draws' files by name and size: a run without a record, continued, changes them.
    std::vector<std::string> draws;
    for (const auto& e : fs::directory_iterator(d.second, ec)) {
      const std::string n = e.path().filename().string();
      if (n.rfind("Epara", 0) == 0 && e.is_regular_file())
        draws.push_back(e.path().lexically_relative(dir).string() + " " + std::to_string(e.file_size()));
    }
    std::sort(draws.begin(), draws.end());
    for (const auto& x : draws) all += x + "\n";
  }
  // The SHA-256 of an empty text is a string like any other, so the case of nothing found is
  // returned as "", which has_run tests.
  return all.empty() ? std::string() : sha256_hex(all);
}

void write_log_lik(const std::string& dir, const LogLikMatrix& m, const LogLikOptions& opt,
                   const std::string& digest) {
  const std::size_t S = static_cast<std::size_t>(m.chains) * m.draws;
  std::string draws = "chain,draw,iteration\n";
  for (int c = 0; c < m.chains; ++c)
    for (int s = 0; s < m.draws; ++s) {
      const std::size_t at = static_cast<std::size_t>(c) * m.draws + s;
      // Chains and draws count from 1 in the file and from 0 in the matrix. When m.iteration is
      // too short the entry is NA, which read_log_lik turns into 0.
      draws += std::to_string(c + 1) + "," + std::to_string(s + 1) + "," +
               (at < m.iteration.size() ? std::to_string(m.iteration[at]) : std::string("NA")) + "\n";
    }
  const std::string values = value_table(m, m.value);
  std::vector<double> sd = m.mc_sd;
  // A matrix without sds, or with the wrong number of them, gets a full table of NA, since the
  // reuse test wants all three CSV files.
  if (sd.size() != S * m.subjects) sd.assign(S * m.subjects, std::nan(""));
  const std::string sds = value_table(m, sd);
  // The digests are taken from the very texts written below, so they match the files byte for byte
  // as long as nobody touches them.
  json rec{{"options", options_json(opt)},
           {"particles_used", m.particles},
           {"chains", m.chains},
           {"draws", m.draws},
           {"subjects", m.subjects},
           {"run_digest", digest},
           {"files",
            {{kLogLikCsv, sha256_hex(values)}, {kLogLikDrawsCsv, sha256_hex(draws)}, {kLogLikMcSdCsv, sha256_hex(sds)}}}};
  // The record goes last: a directory with the new CSV files and the old record is not reused.
  write_text(join(dir, kLogLikDrawsCsv), draws);
  write_text(join(dir, kLogLikCsv), values);
  write_text(join(dir, kLogLikMcSdCsv), sds);
  write_text(join(dir, kLogLikJson), rec.dump(2) + "\n");
}

LogLikMatrix read_log_lik(const std::string& dir) {
  LogLikMatrix m;
  const std::string dpath = join(dir, kLogLikDrawsCsv);
  const auto drows = parse_csv(read_text(dpath), dpath);
  if (drows.empty() || drows[0] != std::vector<std::string>{"chain", "draw", "iteration"})
    fail("mrbridge:loo:read", dpath + ": the header is not chain,draw,iteration");
  // Rows chain after chain: chain 1 ... C, each with draws 1 ... n.
  std::vector<long> chain_of;
  // This first pass checks the fields and collects the chain numbers; the order of the rows can
  // only be checked once the number of chains is known from the last row.
  for (std::size_t r = 1; r < drows.size(); ++r) {
    if (drows[r].size() != 3)
      fail("mrbridge:loo:read", dpath + " line " + std::to_string(r + 1) + " has " + std::to_string(drows[r].size()) +
                                    " fields, not 3");
    chain_of.push_back(parse_whole(drows[r][0], dpath, r + 1, 1));
    const long d = parse_whole(drows[r][1], dpath, r + 1, 2);
    // Iterations count from 1, so 0 is free to stand for one that was not recorded.
    const long it = drows[r][2] == "NA" ? 0 : parse_whole(drows[r][2], dpath, r + 1, 3);
    m.iteration.push_back(it);
    (void)d;
  }
  if (chain_of.empty()) fail("mrbridge:loo:read", dpath + " lists no draws");
  // The last row's chain is taken as the number of chains. parse_whole has made it at least 1, so
  // the division below is defined.
  const long chains = chain_of.back();
  // Six rows ending in chain 2 give per = 3, and row r = 4 must then be chain 4/3 + 1 = 2, draw
  // 4%3 + 1 = 2. Five rows give per = 2, and 2*2 != 5 fails at the first row. A last chain larger
  // than the number of rows gives per = 0, hence the max with 1 in the loop.
  const std::size_t per = chain_of.size() / static_cast<std::size_t>(chains);
  for (std::size_t r = 0; r < chain_of.size(); ++r) {
    const long want_chain = static_cast<long>(r / std::max<std::size_t>(per, 1)) + 1;
    const long want_draw = static_cast<long>(r % std::max<std::size_t>(per, 1)) + 1;
    if (per * static_cast<std::size_t>(chains) != chain_of.size() || chain_of[r] != want_chain ||
        parse_whole(drows[r + 1][1], dpath, r + 2, 2) != want_draw)
      fail("mrbridge:loo:read", dpath + " line " + std::to_string(r + 2) +
                                    ": the rows are not chain after chain, each chain with draws 1, 2, ... and the "
                                    "same count (wanted chain " +
                                    std::to_string(want_chain) + ", draw " + std::to_string(want_draw) + ")");
  }
  m.chains = static_cast<int>(chains);
  m.draws = static_cast<int>(per);
  const std::string vpath = join(dir, kLogLikCsv);
  // The value file must have as many rows as the draws file: the two are matched by position only.
  m.value = read_value_table(vpath, &m.subject_names, chain_of.size());
  m.subjects = static_cast<int>(m.subject_names.size());
  if (m.subjects < 1) fail("mrbridge:loo:read", vpath + ": the header names no subject");
  const std::string spath = join(dir, kLogLikMcSdCsv);
  // The sds are optional here, and mc_sd stays empty without the file. When it exists, its
  // subjects must be the same and in the same order, as its columns too are matched by position.
  if (std::filesystem::exists(spath)) {
    std::vector<std::string> names;
    m.mc_sd = read_value_table(spath, &names, chain_of.size());
    if (names != m.subject_names)
      fail("mrbridge:loo:read", spath + ": its header does not name the subjects of " + std::string(kLogLikCsv));
  }
  const std::string jpath = join(dir, kLogLikJson);
  if (std::filesystem::exists(jpath)) {
    try {
      const json rec = json::parse(read_text(jpath));
      // A record without this key leaves the count at 0, but one that is not valid JSON is an
      // error.
      m.particles = rec.value("particles_used", 0);
    } catch (const json::exception& e) {
      fail("mrbridge:loo:read", jpath + ": " + e.what());
    }
  }
  return m;
}

std::string recorded_run_digest(const std::string& dir) {
  const std::string jpath = join(dir, kLogLikJson);
  try {
    const json rec = json::parse(read_text(jpath));
    // at throws when the key is missing, where value would hand back a default, so a record
    // without a digest is reported and not mistaken for an empty one.
    return rec.at("run_digest").get<std::string>();
  } catch (const json::exception& e) {
    fail("mrbridge:loo:read", jpath + ": " + e.what());
  }
}

// The tests run from cheap to costly, the hashing of the three files last, and the first that
// fails sets *why. On success *why is left as it was.
bool log_lik_reusable(const std::string& dir, const LogLikOptions& opt, const std::string& digest, std::string* why) {
  const std::string jpath = join(dir, kLogLikJson);
  if (!std::filesystem::exists(join(dir, kLogLikCsv))) {
    *why = "no " + std::string(kLogLikCsv);
    return false;
  }
  if (!std::filesystem::exists(jpath)) {
    *why = "no " + std::string(kLogLikJson) + " says what " + kLogLikCsv + " was made from";
    return false;
  }
  json rec;
  try {
    rec = json::parse(read_text(jpath));
  } catch (const json::exception& e) {
    *why = jpath + " cannot be read: " + e.what();
    return false;
  }
  // The whole objects are compared, so a missing, extra or changed key refuses the reuse. The JSON
  // library writes doubles with enough digits to come back equal, so sd_bound = 0.3 matches after
  // the trip through the file.
  if (!rec.contains("options") || rec["options"] != options_json(opt)) {
    *why = "it was made with other options (" + (rec.contains("options") ? rec["options"].dump() : std::string("none")) + ")";
    return false;
  }
  if (rec.value("run_digest", std::string()) != digest) {
    *why = "the run's records changed since it was made";
    return false;
  }
  for (const char* f : {kLogLikCsv, kLogLikDrawsCsv, kLogLikMcSdCsv}) {
    const std::string p = join(dir, f);
    std::string text;
    // The contains tests stand before rec["files"][f] because operator[] on a json that is not
    // const would insert a missing key. Hashing the contents, not comparing dates, means an edited
    // CSV is noticed and a copied one still counts.
    if (read_whole_file(p, &text) != 0 || !rec.contains("files") || !rec["files"].contains(f) ||
        rec["files"][f] != sha256_hex(text)) {
      *why = std::string(f) + " is not the file that was written";
      return false;
    }
  }
  return true;
}

std::string loo_csv(const LooResult& r) {
  std::string out =
      "subject,elpd_loo,mcse_elpd_loo,p_loo,looic,pareto_k,n_eff,r_eff,elpd_waic,p_waic,waic,loglik_mc_sd_max\n";
  for (int i = 0; i < r.subjects; ++i) {
    const LooPoint& p = r.points[i];
    out += csv_field(r.subject_names[i]);
    // The order of these eleven values must follow the header above and the pointer list in
    // read_loo_csv; a change in one needs the same change in the other two.
    for (double v : {p.elpd_loo, p.mcse_elpd_loo, p.p_loo, p.looic, p.pareto_k, p.n_eff, p.r_eff, p.elpd_waic,
                     p.p_waic, p.waic, p.mc_sd_max})
      out += "," + num(v);
    out += "\n";
  }
  return out;
}

std::string loo_totals_csv(const LooResult& r) {
  std::string out = "quantity,estimate,se\n";
  const std::pair<const char*, const LooTotal*> rows[] = {{"elpd_loo", &r.elpd_loo},   {"p_loo", &r.p_loo},
                                                          {"looic", &r.looic},         {"elpd_waic", &r.elpd_waic},
                                                          {"p_waic", &r.p_waic},       {"waic", &r.waic}};
  for (const auto& row : rows) out += std::string(row.first) + "," + num(row.second->estimate) + "," + num(row.second->se) + "\n";
  // The trailing comma leaves the se empty but keeps three fields in the row.
  out += "mcse_elpd_loo," + num(r.mcse_elpd_loo) + ",\n";
  return out;
}

void write_loo_files(const std::string& dir, const LooResult& r) {
  // loo.csv goes last because loo_summary_line and read_loo_csv look for that file alone: when the
  // totals cannot be written, no new loo.csv appears.
  write_text(join(dir, kLooTotalsCsv), loo_totals_csv(r));
  write_text(join(dir, kLooCsv), loo_csv(r));
}

LooResult read_loo_csv(const std::string& dir) {
  const std::string path = join(dir, kLooCsv);
  const auto rows = parse_csv(read_text(path), path);
  const std::vector<std::string> want = {"subject", "elpd_loo", "mcse_elpd_loo", "p_loo",  "looic",  "pareto_k",
                                         "n_eff",   "r_eff",    "elpd_waic",     "p_waic", "waic",   "loglik_mc_sd_max"};
  if (rows.empty() || rows[0] != want) fail("mrbridge:loo:read", path + ": the header is not loo.csv's");
  if (rows.size() < 2) fail("mrbridge:loo:read", path + " has no subject rows");
  LooResult r;
  for (std::size_t k = 1; k < rows.size(); ++k) {
    if (rows[k].size() != want.size())
      fail("mrbridge:loo:read", path + " line " + std::to_string(k + 1) + " has " + std::to_string(rows[k].size()) +
                                    " fields, not " + std::to_string(want.size()));
    LooPoint p;
    // The pointers follow the header's order after subject, so f[c] takes field c + 1, reported as
    // column c + 2: elpd_loo is f[0], field 1, column 2. They point into this pass's p, which is
    // copied into the result only once filled.
    double* f[] = {&p.elpd_loo, &p.mcse_elpd_loo, &p.p_loo, &p.looic, &p.pareto_k, &p.n_eff,
                   &p.r_eff,    &p.elpd_waic,     &p.p_waic, &p.waic, &p.mc_sd_max};
    for (std::size_t c = 0; c < 11; ++c) *f[c] = parse_number(rows[k][c + 1], path, k + 1, c + 2);
    r.subject_names.push_back(rows[k][0]);
    r.points.push_back(p);
  }
  r.subjects = static_cast<int>(r.points.size());
  // loo_totals works from the points and the number of subjects, so both must be set first.
  // loo_totals.csv is not read.
  loo_totals(r);
  return r;
}

std::string loo_summary_line(const std::string& dir) {
  if (!std::filesystem::exists(join(dir, kLooCsv))) return "";
  LooResult r;
  try {
    r = read_loo_csv(dir);
  } catch (const Error& e) {
    // An unreadable loo.csv becomes a note in the text, so the rest of the summary can still be
    // printed.
    return std::string("note: ") + e.what() + "\n";
  }
  char buf[200];
  std::snprintf(buf, sizeof buf, "elpd_loo %.1f (SE %.1f), p_loo %.1f, ", r.elpd_loo.estimate, r.elpd_loo.se,
                r.p_loo.estimate);
  return "leave-one-subject-out (loo.csv): " + std::string(buf) + std::to_string(high_k_subjects(r).size()) + " of " +
         std::to_string(r.subjects) + " subjects with Pareto k > 0.7\n";
}

void run_loo(const LooOptions& o) {
  // sd_bound is not among the command's options, so it keeps the default of LogLikOptions, and the
  // record stores that value.
  LogLikOptions opt;
  opt.input = o.input;
  opt.draws = o.draws;
  opt.particles = o.particles;
  opt.threads = o.threads;
  opt.seed = o.seed;
  // Every directory checked first: a run to estimate from, or files to reuse.
  std::vector<std::string> digests(o.dirs.size());
  std::vector<bool> reuse(o.dirs.size());
  for (std::size_t d = 0; d < o.dirs.size(); ++d) {
    LogLikOptions od = opt;
    od.dir = o.dirs[d];
    // The digest is taken before the estimation and stored with its result. If the run goes on in
    // the meantime, the stored digest no longer fits and the next call estimates again.
    digests[d] = run_digest(o.dirs[d]);
    std::string w;
    reuse[d] = log_lik_reusable(o.dirs[d], od, digests[d], &w);
    // Files that cannot be reused are no error while there is a run to estimate from; the reason w
    // is shown only when there is neither.
    if (!reuse[d] && !has_run(o.dirs[d]))
      fail("mrbridge:loo:norun", o.dirs[d] + " holds no run (no run.json, chains.json, Epara<r>.txt or chain-<k>/) and no " +
                                     "log-likelihood files that can be used (" + w + ")");
  }
  // Every matrix first (estimated or read), then every check, then the files: a directory that
  // fails leaves every directory as it was.
  std::vector<LogLikMatrix> mats(o.dirs.size());
  std::vector<LogLikOptions> used(o.dirs.size(), opt);
  for (std::size_t d = 0; d < o.dirs.size(); ++d) {
    used[d].dir = o.dirs[d];
    if (reuse[d]) {
      mats[d] = read_log_lik(o.dirs[d]);
      std::fprintf(stderr, "mrbridge loo: %s: using %s (made with the same options from the same run)\n",
                   o.dirs[d].c_str(), join(o.dirs[d], kLogLikCsv).c_str());
      continue;
    }
    Host host;
    mats[d] = estimate_log_likelihood(used[d], host);
  }
  std::vector<LooResult> res(o.dirs.size());
  for (std::size_t d = 0; d < o.dirs.size(); ++d) res[d] = psis_loo(mats[d]);
  std::vector<LooComparisonRow> rows;
  // The comparison runs ahead of the loop that writes, so models it refuses leave no new files
  // behind.
  if (o.dirs.size() > 1) rows = loo_compare(res, o.dirs);
  std::string out;
  for (std::size_t d = 0; d < o.dirs.size(); ++d) {
    // Reused log-likelihood files are left alone, but loo.csv and loo_totals.csv are written
    // afresh for every directory.
    if (!reuse[d]) write_log_lik(o.dirs[d], mats[d], used[d], digests[d]);
    write_loo_files(o.dirs[d], res[d]);
    out += (d ? "\n== " : "== ") + o.dirs[d] + " (particles " + std::to_string(mats[d].particles) + ")\n" +
           format_loo(res[d]);
  }
  if (!rows.empty()) {
    out += "\nModel comparison (as loo::loo_compare; elpd_diff against the best, se_diff over subjects):\n";
    out += format_loo_compare(rows, o.dirs);
  }
  // The report is collected and printed in one piece after all files are written, so a failure on
  // the way prints no partial tables; the notes on reuse go to stderr.
  std::fputs(out.c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace mrb
