// LongTable readers of the import: CSV and TSV through libcsv (RFC 4180 quoting, a header row),
// SPSS .sav/.zsav, Stata .dta and SAS .sas7bdat through ReadStat.
#include "mat/import_table.h"

#include <csv.h>
#include <readstat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "base/usage.h"
#include "driver/files.h"

namespace mrb {

namespace {

// Reads a long table into columns of missing, number or text values, keeping only the wanted ones.
// read_long_table picks the reader from the lower-cased file name and refuses a table without
// rows. Both readers hand a C library a state struct and collect values in its callbacks. Problems
// that the callbacks find are kept in that state or signalled by a return code, and become a
// UsageError after the parser is freed, so that no exception of theirs crosses the library's
// frames. The values vector must have one column per wanted name before parsing starts, since the
// callbacks index it directly.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The length test comes first because the unsigned subtraction would wrap for a name shorter than
// the ending.
bool ends_with(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// The header's names, for a message about a column that is not there (at most 20 shown).
std::string header_list(const std::vector<std::string>& header) {
  std::string s;
  for (std::size_t k = 0; k < header.size() && k < 20; ++k) s += (k ? ", '" : "'") + header[k] + "'";
  // With 25 columns, the first 20 names are followed by ", ... (25 columns)".
  if (header.size() > 20) s += ", ... (" + std::to_string(header.size()) + " columns)";
  return s;
}

// Where each wanted column sits in the header; throws for a name that is not there or that
// names two columns.
std::vector<std::size_t> locate(const std::string& command, const LongTable& t, const std::vector<std::string>& wanted) {
  // Positions come out in the order of wanted, not of the header: for the header id, t, y and the
  // wanted names y, id the result is 2, 0.
  std::vector<std::size_t> at;
  for (const std::string& w : wanted) {
    // The header's size stands for "not found" until a match replaces it. Counting goes on after
    // the first match, so a repeated name is refused instead of the first column being taken
    // silently. Repeats among columns nobody asked for do no harm.
    std::size_t found = t.header.size(), count = 0;
    for (std::size_t k = 0; k < t.header.size(); ++k)
      if (t.header[k] == w) {
        if (count == 0) found = k;
        ++count;
      }
    if (count == 0)
      throw UsageError(command, "column '" + w + "' is not in the header of '" + t.path + "' (its columns: " +
                                    header_list(t.header) + ")");
    if (count > 1)
      throw UsageError(command, "column '" + w + "' appears " + std::to_string(count) + " times in the header of '" +
                                    t.path + "'; the names of the columns used must be unique");
    at.push_back(found);
  }
  return at;
}

std::string read_whole(const std::string& command, const std::string& path) {
  std::string text, why;
  // A result that tests true means failure, with the reason left in why.
  if (read_whole_file(path, &text, &why)) throw UsageError(command, "cannot open table '" + path + "': " + why);
  return text;
}

// ---- CSV and TSV ------------------------------------------------------------------------

struct CsvState {
  const std::string* command = nullptr;
  LongTable* table = nullptr;
  std::vector<std::string> record;
  std::vector<std::size_t> at;           // header position of each wanted column
  const std::vector<std::string>* wanted = nullptr;
  bool header_done = false;
  long line = 1;          // line being fed to the parser
  long record_line = 0;   // line the record's first field ended on
  std::string error;      // the first problem found; the rest of the file is then ignored
};

// Turns a field into text or, for an empty field and the exact spellings NA and NaN, into a
// missing value. Case and blanks count: "na" and " NA" stay text. String columns read through
// ReadStat pass through here too, so all formats share the rule.
LongTableValue text_value(std::string s) {
  LongTableValue v;
  if (s.empty() || s == "NA" || s == "NaN") return v;
  v.kind = LongTableValue::Text;
  v.text = std::move(s);
  return v;
}

void csv_field(void* s, std::size_t len, void* data) {
  auto* st = static_cast<CsvState*>(data);
  if (!st->error.empty()) return;
  if (st->record.empty()) st->record_line = st->line;
  st->record.emplace_back(s ? static_cast<const char*>(s) : "", s ? len : 0);
}

// Called by libcsv at the end of each record; the first one becomes the header and the later ones
// become rows. Each path must clear the record, or the next row would start with the old fields
// and miss its line number.
void csv_record(int, void* data) {
  auto* st = static_cast<CsvState*>(data);
  if (!st->error.empty()) {
    st->record.clear();
    return;
  }
  LongTable& t = *st->table;
  if (!st->header_done) {
    t.header = st->record;
    // A byte-order mark before the first name (spreadsheets write one) is not part of it.
    if (!t.header.empty() && t.header[0].compare(0, 3, "\xEF\xBB\xBF") == 0) t.header[0].erase(0, 3);
    st->header_done = true;
    // The exception is caught here because it must not unwind through libcsv's C code; read_csv
    // throws its message again later.
    try {
      st->at = locate(*st->command, t, *st->wanted);
    } catch (const UsageError& e) {
      st->error = e.what();
    }
    st->record.clear();
    return;
  }
  // One line is stored per accepted row, so the size of lines is also the zero-based index of the
  // row being read. libcsv passes over blank lines without a record, so row and line numbers can
  // drift apart.
  const std::size_t row = t.lines.size();
  // This test also guards the indexing below: the positions in at were found in the header and fit
  // only a record of the same length.
  if (st->record.size() != t.header.size()) {
    st->error = "row " + std::to_string(row + 1) + " (line " + std::to_string(st->record_line) + ") of '" + t.path +
                "' has " + std::to_string(st->record.size()) + " fields, its header has " +
                std::to_string(t.header.size());
    st->record.clear();
    return;
  }
  // Moving empties the field in the record, so each column may be wanted only once.
  for (std::size_t c = 0; c < st->at.size(); ++c) t.values[c].push_back(text_value(std::move(st->record[st->at[c]])));
  t.lines.push_back(st->record_line);
  st->record.clear();
}

void read_csv(const std::string& command, LongTable& t, const std::vector<std::string>& wanted, unsigned char delim) {
  const std::string text = read_whole(command, t.path);
  if (text.find('\0') != std::string::npos)
    throw UsageError(command, "'" + t.path + "' is not a " + t.format + " table: it holds binary data (a zero byte at offset " +
                                  std::to_string(text.find('\0')) + ")");
  csv_parser p;
  // The strict flags turn a stray quote inside an unquoted field, and a quoted field still open at
  // the end, into errors instead of having libcsv accept them.
  if (csv_init(&p, CSV_STRICT | CSV_STRICT_FINI | CSV_APPEND_NULL) != 0)
    throw UsageError(command, "out of memory starting the CSV parser");
  csv_set_delim(&p, delim);
  CsvState st;
  st.command = &command;
  st.table = &t;
  st.wanted = &wanted;
  t.values.assign(wanted.size(), {});
  // Fed line by line, so that a row's line in the file is known.
  std::size_t pos = 0;
  bool ok = true;
  while (pos < text.size() && ok) {
    std::size_t end = text.find('\n', pos);
    end = end == std::string::npos ? text.size() : end + 1;
    const std::size_t n = end - pos;
    if (csv_parse(&p, text.data() + pos, n, csv_field, csv_record, &st) != n) ok = false;
    else if (text[end - 1] == '\n') ++st.line;
    pos = end;
  }
  // Delivers the last record when the file does not end in a newline; in the example above, the
  // field "2" arrives only here.
  if (ok && csv_fini(&p, csv_field, csv_record, &st) != 0) ok = false;
  // The code is taken before the parser is freed.
  const int err = csv_error(&p);
  csv_free(&p);
  if (!ok)
    throw UsageError(command, "'" + t.path + "' is not a well-formed " + t.format + " table: " + csv_strerror(err) +
                                  " at line " + std::to_string(st.line) +
                                  " (a quote inside an unquoted field, or a quoted field that does not end)");
  if (!st.error.empty()) throw UsageError(command, st.error);
  if (!st.header_done) throw UsageError(command, "table '" + t.path + "' is empty: it needs a header row and data rows");
}

// ---- SPSS, Stata, SAS ---------------------------------------------------------------------

struct StatState {
  LongTable* table = nullptr;
  const std::vector<std::string>* wanted = nullptr;
  std::map<int, std::size_t> slot;  // variable index -> position among the wanted columns
  bool checked = false;
  std::string error, library_error;
};

// Called once per variable before the values. Each name goes into the header, wanted or not, so
// that a message can list the real columns. Skipped variables bring no calls to stat_value.
int stat_variable(int index, readstat_variable_t* variable, const char*, void* ctx) {
  auto* st = static_cast<StatState*>(ctx);
  const char* name = readstat_variable_get_name(variable);
  st->table->header.emplace_back(name ? name : "");
  const auto& w = *st->wanted;
  const auto it = std::find(w.begin(), w.end(), st->table->header.back());
  if (it == w.end()) return READSTAT_HANDLER_SKIP_VARIABLE;
  st->slot[index] = static_cast<std::size_t>(it - w.begin());
  return READSTAT_HANDLER_OK;
}

int stat_value(int obs, readstat_variable_t* variable, readstat_value_t value, void* ctx) {
  auto* st = static_cast<StatState*>(ctx);
  // Once, at the first value, all variables are known, so a missing column stops the parse here
  // instead of after the whole file.
  if (!st->checked) {
    st->checked = true;
    if (st->slot.size() < st->wanted->size()) return READSTAT_HANDLER_ABORT;  // reported by the caller
  }
  const auto it = st->slot.find(readstat_variable_get_index(variable));
  if (it == st->slot.end() || obs < 0) return READSTAT_HANDLER_OK;
  auto& column = st->table->values[it->second];
  // obs counts from 0, so a value for obs 3 grows the column to 4 entries; entries not yet filled
  // are missing by default.
  if (column.size() <= static_cast<std::size_t>(obs)) column.resize(static_cast<std::size_t>(obs) + 1);
  LongTableValue v;
  // Tested before the type, because a user-defined missing value carries an ordinary number that
  // would otherwise pass as data.
  if (readstat_value_is_missing(value, variable)) {
    // stays missing
  } else if (readstat_value_type_class(value) == READSTAT_TYPE_CLASS_STRING) {
    const char* s = readstat_string_value(value);
    v = text_value(s ? s : "");
  } else {
    v.kind = LongTableValue::Number;
    v.number = readstat_double_value(value);
  }
  column[static_cast<std::size_t>(obs)] = std::move(v);
  return READSTAT_HANDLER_OK;
}

void stat_error(const char* message, void* ctx) {
  auto* st = static_cast<StatState*>(ctx);
  // Only the first message is kept, with its trailing white space cut off so that it fits inside
  // parentheses.
  if (st->library_error.empty() && message) {
    st->library_error = message;
    while (!st->library_error.empty() && std::isspace(static_cast<unsigned char>(st->library_error.back())))
      st->library_error.pop_back();
  }
}

void read_stat(const std::string& command, LongTable& t, const std::vector<std::string>& wanted, const std::string& kind) {
  // ReadStat opens the file by name: only a regular file within the workspace limit.
  if (const FileFault f = check_regular_file(t.path, workspace_read_limit()))
    throw UsageError(command, "cannot open table '" + t.path + "': " + f.why);
  readstat_parser_t* p = readstat_parser_init();
  if (!p) throw UsageError(command, "out of memory starting ReadStat");
  StatState st;
  st.table = &t;
  st.wanted = &wanted;
  t.values.assign(wanted.size(), {});
  readstat_set_variable_handler(p, stat_variable);
  readstat_set_value_handler(p, stat_value);
  readstat_set_error_handler(p, stat_error);
  readstat_error_t rc = READSTAT_OK;
  // ReadStat's SPSS reader handles .sav and .zsav alike, so both arrive as "sav".
  if (kind == "sav") rc = readstat_parse_sav(p, t.path.c_str(), &st);
  else if (kind == "dta") rc = readstat_parse_dta(p, t.path.c_str(), &st);
  else rc = readstat_parse_sas7bdat(p, t.path.c_str(), &st);
  readstat_parser_free(p);
  // A column that is not there is named whether or not the file has rows.
  if (rc == READSTAT_OK || rc == READSTAT_ERROR_USER_ABORT) {
    if (st.slot.size() < wanted.size()) locate(command, t, wanted);  // throws, naming the column
  }
  if (rc != READSTAT_OK) {
    std::string why = readstat_error_message(rc);
    if (!st.library_error.empty()) why += " (" + st.library_error + ")";
    throw UsageError(command, "'" + t.path + "' is not a readable " + t.format + " file: " + why);
  }
  // Columns grow separately, but rows() looks at the first one only, so all are padded with
  // missing values to the longest.
  std::size_t rows = 0;
  for (const auto& c : t.values) rows = std::max(rows, c.size());
  for (auto& c : t.values) c.resize(rows);
}

}  // namespace

std::string LongTable::row_text(std::size_t row) const {
  std::string s = "row " + std::to_string(row + 1);
  if (row < lines.size()) s += " (line " + std::to_string(lines[row]) + ")";
  return s;
}

LongTable read_long_table(const std::string& command, const std::string& path, const std::vector<std::string>& wanted) {
  LongTable t;
  t.path = path;
  t.columns = wanted;
  const std::string name = lower(path);
  if (ends_with(name, ".csv")) {
    t.format = "CSV";
    read_csv(command, t, wanted, CSV_COMMA);
  } else if (ends_with(name, ".tsv")) {
    t.format = "TSV";
    read_csv(command, t, wanted, CSV_TAB);
  } else if (ends_with(name, ".sav") || ends_with(name, ".zsav")) {
    t.format = "SPSS";
    read_stat(command, t, wanted, "sav");
  } else if (ends_with(name, ".dta")) {
    t.format = "Stata";
    read_stat(command, t, wanted, "dta");
  } else if (ends_with(name, ".sas7bdat")) {
    t.format = "SAS";
    read_stat(command, t, wanted, "sas7bdat");
  } else {
    throw UsageError(command, "cannot tell the format of table '" + path +
                                  "' from its name: it must end in .csv, .tsv, .sav, .zsav, .dta or .sas7bdat");
  }
  if (t.rows() == 0) throw UsageError(command, "table '" + path + "' has no data rows (only a header)");
  return t;
}

}  // namespace mrb
