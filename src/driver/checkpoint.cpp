// Checkpoints of an analysis: writing, reading and restoring the complete state.
#include "driver/checkpoint.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>

#include <gsl/gsl_rng.h>
#include <nlohmann/json.hpp>

#include "driver/crossres.h"
#include "driver/draws_csv.h"
#include "driver/files.h"
#include "driver/json_bytes.h"
#include "driver/path_store.h"

namespace mrb {

namespace {

using nlohmann::json;

// Eight characters without a closing zero, so sizeof kMagic is exactly the number of bytes at the
// head of the file.
constexpr char kMagic[8] = {'M', 'R', 'B', 'C', 'K', 'P', 'T', '1'};

std::uint64_t fnv1a(const char* p, std::size_t n) {
  std::uint64_t h = 1469598103934665603ULL;
  for (std::size_t i = 0; i < n; ++i) {
    h ^= static_cast<unsigned char>(p[i]);
    h *= 1099511628211ULL;
  }
  return h;
}

// Copies the bytes of v as they lie in memory. The file therefore has the byte order and type
// sizes of the machine that wrote it, and callers cast to fixed-width types wherever the width
// matters.
template <class T>
void put_raw(std::string& out, const T& v) {
  out.append(reinterpret_cast<const char*>(&v), sizeof v);
}

// A section is a 4-byte name length, the name, an 8-byte size and the bytes. "draws" with 100
// bytes of content takes 4 + 5 + 8 + 100 = 117 bytes. Checkpoint::read walks the same layout, so
// the two change together.
void put_section(std::string& out, const std::string& name, const std::string& bytes) {
  put_raw(out, static_cast<std::uint32_t>(name.size()));
  out += name;
  put_raw(out, static_cast<std::uint64_t>(bytes.size()));
  out += bytes;
}

// Every workspace array, by name, for saving and restoring alike.
template <class F>
void for_each_array(Workspace& ws, F&& f) {
  // The name given here becomes the section "ws.<name>" in the file. Renaming an entry makes
  // restore_checkpoint miss the section in older checkpoints, and an array left out of this list
  // is neither saved nor restored.
  f("X", ws.X);
  f("nseg", ws.nseg);
  f("nocc", ws.nocc);
  f("Yobs", ws.Yobs);
  f("eta", ws.eta);
  f("Lamb", ws.Lamb);
  f("mu", ws.mu);
  f("SIG", ws.SIG);
  f("para", ws.para);
  f("para_cr", ws.para_cr);
  f("Lamb_prop", ws.Lamb_prop);
  f("mu_prop", ws.mu_prop);
  f("SIG_prop", ws.SIG_prop);
  f("nfree", ws.nfree);
  f("freeidx", ws.freeidx);
  f("yadj", ws.yadj);
  f("yres", ws.yres);
  f("chol_step", ws.chol_step);
  f("ACCy_bs", ws.ACCy_bs);
  f("Y", ws.Y);
  f("Yprop", ws.Yprop);
  f("tt", ws.tt);
  f("dt", ws.dt);
  f("U", ws.U);
  f("Y_prev", ws.Y_prev);
  f("U_prev", ws.U_prev);
  f("dt_prev", ws.dt_prev);
  f("Ysub", ws.Ysub);
  f("ACCy", ws.ACCy);
  f("accpara", ws.accpara);
}

// The stored draws, kept in the side file: each with whether it is the previous resolution's
// copy (saved whole, once per resolution) or the current one (saved by rows as they are stored).
template <class F>
void for_each_draws_array(Workspace& ws, F&& f) {
  f("para_draws", ws.para_draws, false);
  f("Lamb_draws", ws.Lamb_draws, false);
  f("mu_draws", ws.mu_draws, false);
  f("SIG_draws", ws.SIG_draws, false);
  f("para_draws_prev", ws.para_draws_prev, true);
  f("Lamb_draws_prev", ws.Lamb_draws_prev, true);
  f("mu_draws_prev", ws.mu_draws_prev, true);
  f("SIG_draws_prev", ws.SIG_draws_prev, true);
}

// A segment is written as the triple [first, count, offset]. The first two count array elements
// while the offset counts bytes in the side file; draws_from reads them back by position, so their
// order matters.
json draws_json(const DrawsLog& log) {
  json arrays = json::object();
  for (const auto& kv : log.arrays) {
    json segs = json::array();
    for (const DrawSegment& g : kv.second.segments) segs.push_back({g.first, g.count, g.offset});
    arrays[kv.first] = {{"present", kv.second.present},
                        {"size", kv.second.size},
                        {"covered", kv.second.covered},
                        {"segments", segs}};
  }
  return {{"resolution", log.resolution}, {"file_size", log.file_size}, {"arrays", arrays}};
}

// The inverse of draws_json. measured_stores is not in the JSON, so the log returned here has
// none. A missing or mistyped entry throws a json::exception, which Checkpoint::read reports as
// damage.
DrawsLog draws_from(const json& j) {
  DrawsLog log;
  log.resolution = j.at("resolution").get<int>();
  log.file_size = j.at("file_size").get<long long>();
  for (const auto& kv : j.at("arrays").items()) {
    DrawsArrayLog a;
    a.present = kv.value().at("present").get<bool>();
    a.size = kv.value().at("size").get<long long>();
    a.covered = kv.value().at("covered").get<long long>();
    for (const json& g : kv.value().at("segments"))
      a.segments.push_back({g.at(0).get<long long>(), g.at(1).get<long long>(), g.at(2).get<long long>()});
    log.arrays[kv.key()] = a;
  }
  return log;
}

// The workspace's scalars and the path-test counts, in a fixed order.
struct Counters {
  // Two groups of seven and ten single values make 24 numbers, or 192 bytes. Another io() line in
  // counters_io needs another place here, and the new size makes restore_checkpoint refuse
  // counters saved with the old one.
  std::int64_t v[7 + 7 + 10];
};

// One list of fields serves both directions, so saving and restoring cannot get out of step: save
// copies each field into v, otherwise v is copied back into the fields. The meaning of a value is
// its position alone, so reordering the lines changes the format.
template <class WS, class PS>
void counters_io(WS& ws, PS& stats, std::int64_t* v, bool save) {
  int k = 0;
  auto io = [&](auto& x) {
    if (save)
      v[k] = static_cast<std::int64_t>(x);
    else
      x = static_cast<std::remove_reference_t<decltype(x)>>(v[k]);
    ++k;
  };
  for (int b = 0; b < 7; ++b) io(ws.accRW[b]);
  for (int b = 0; b < 7; ++b) io(ws.acc_own[b]);
  io(ws.accCR);
  io(ws.npt);
  io(ws.npt_prev);
  io(ws.passes);
  io(ws.cr_tests);
  io(ws.para_rows_written);
  io(ws.ntot);
  io(ws.nfree_tot);
  io(stats.tests);
  io(stats.accepted);
}

// Goes field by field, so no padding of the struct gets into the file. iset is widened to 8 bytes;
// restore_checkpoint reads the fields in this same order and narrows it again.
std::string ran2_bytes(const Ran2& g) {
  std::string s;
  put_raw(s, g.dum);
  put_raw(s, g.idum2);
  put_raw(s, g.iy);
  for (std::int64_t x : g.iv) put_raw(s, x);
  put_raw(s, static_cast<std::int64_t>(g.iset));
  put_raw(s, g.gset);
  return s;
}

// Field names and nesting here are the ones meta_from asks for. A change to either side needs the
// same change in the other, and a new kCheckpointFormat if older files can no longer be read.
json meta_json(const CheckpointMeta& m) {
  json files = json::array();
  for (const auto& f : m.file_sizes) files.push_back({{"name", f.first}, {"size", f.second}});
  json written = json::array();
  for (const auto& f : m.written) written.push_back({{"name", f.first}, {"size", f.second}});
  json stores = json::array();
  for (const auto& t : m.text_stores) stores.push_back({{"resolution", t.resolution}, {"files", t.files}, {"bytes", t.bytes}});
  json j = {{"format", kCheckpointFormat},
          {"run_id", m.run_id},
          {"version", m.version},
          {"build_id", m.build_id},
          {"input", {{"path", m.input_path}, {"sha256", m.input_sha256}}},
          {"gsl_rng", m.gsl_rng},
          {"console_log", m.console_log},
          {"seed", m.seed},
          {"options",
           {{"sampler", m.sampler}, {"path_store", m.path_store}, {"vector_pass", m.vector_pass}, {"draws_csv", m.draws_csv}}},
          {"resolution", m.resolution},
          {"iterations_done", m.iterations_done},
          {"resolution_complete", m.resolution_complete},
          {"console_bytes", m.console_bytes},
          {"files", files},
          {"written", written},
          {"text_stores", stores}};
  // Names that are not UTF-8 keep their bytes (driver/json_bytes.h).
  put_bytes(j["input"], "path", m.input_path);
  // This and the input path come from the file system and need not be valid UTF-8, which JSON text
  // requires, so both are stored again after the plain object is built.
  put_bytes(j, "console_log", m.console_log);
  return j;
}

// Each at() throws a json::exception when a field is missing, and get() does so when its type is
// wrong. Checkpoint::read turns either into a "damaged" error, so a header is taken whole or not
// at all.
CheckpointMeta meta_from(const json& j) {
  CheckpointMeta m;
  m.run_id = j.at("run_id").get<std::string>();
  m.version = j.at("version").get<std::string>();
  m.build_id = j.at("build_id").get<std::string>();
  m.input_path = j.at("input").at("path").get<std::string>();
  m.input_sha256 = j.at("input").at("sha256").get<std::string>();
  m.gsl_rng = j.at("gsl_rng").get<std::string>();
  m.console_log = j.at("console_log").get<std::string>();
  // Comes after the plain strings have been read, because it works on the same fields and may
  // replace what they hold.
  take_hex(j.at("input"), "path", &m.input_path, "the checkpoint's header");
  take_hex(j, "console_log", &m.console_log, "the checkpoint's header");
  m.seed = j.at("seed").get<long>();
  const json& o = j.at("options");
  m.sampler = o.at("sampler").get<std::string>();
  m.path_store = o.at("path_store").get<std::string>();
  m.vector_pass = o.at("vector_pass").get<bool>();
  m.draws_csv = o.at("draws_csv").get<bool>();
  m.resolution = j.at("resolution").get<int>();
  m.iterations_done = j.at("iterations_done").get<int>();
  m.resolution_complete = j.at("resolution_complete").get<bool>();
  m.console_bytes = j.at("console_bytes").get<long long>();
  for (const json& f : j.at("files")) m.file_sizes.emplace_back(f.at("name").get<std::string>(), f.at("size").get<long long>());
  for (const json& f : j.at("written")) m.written.emplace_back(f.at("name").get<std::string>(), f.at("size").get<long long>());
  for (const json& t : j.at("text_stores")) {
    CheckpointMeta::TextStore x;
    x.resolution = t.at("resolution").get<int>();
    x.files = t.at("files").get<long long>();
    x.bytes = t.at("bytes").get<long long>();
    m.text_stores.push_back(x);
  }
  return m;
}

[[noreturn]] void mismatch(const std::string& what) {
  fail("mrbridge:checkpoint:mismatch", "the checkpoint does not fit this run: " + what);
}

// Returns a reference into c, which must outlive its use. A missing section is reported as a
// mismatch with the run, not as damage, since the check sum has already shown the file to be as it
// was written.
const std::string& section(const Checkpoint& c, const std::string& name) {
  auto it = c.sections.find(name);
  if (it == c.sections.end()) mismatch("it has no section \"" + name + "\"");
  return it->second;
}

// The files of a's run in its output directory that the run will not write again before it ends,
// as they stand with `stored` draws of resolution r kept (complete: r has ended), into m.
void list_written_files(const Analysis& a, int r, bool complete, long long stored, CheckpointMeta& m,
                        std::vector<CheckpointMeta::TextStore>& measured) {
  const Workspace& ws = a.ws;
  const RunOptions& o = a.options;
  const bool binary = o.path_store == RunOptions::PathStore::Binary;
  // A file that does not exist has a negative size and is left out, so the names below may include
  // files that this run did not make.
  auto add = [&](const std::string& name) {
    const long long n = file_size(a.out_path(name));
    if (n >= 0) m.written.emplace_back(name, n);
  };
  // Counts the files of resolution q numbered from 0 and adds up their sizes. It starts from the
  // count of the last checkpoint, so a long run does not ask for every file's size each time: with
  // 40 files measured and count 60, only numbers 40 to 59 are looked at.
  auto text_store = [&](int q, long long count) {
    CheckpointMeta::TextStore t;
    t.resolution = q;
    // An earlier measurement that covers more files than are now kept cannot be cut back, as it
    // holds only a total. It is ignored and the counting starts from 0.
    for (const CheckpointMeta::TextStore& k : measured)
      if (k.resolution == q && k.files <= count) t = k;
    for (long long s = t.files; s < count; ++s) {
      char name[100];
      store_file_name(name, sizeof name, q, static_cast<int>(s));
      const long long n = file_size(a.out_path(name));
      // Stops at the first missing file, so the count t.files stands for the unbroken run of
      // numbers 0 to files - 1.
      if (n < 0) break;
      t.files = s + 1;
      t.bytes += n;
    }
    m.text_stores.push_back(t);
  };
  // The number of resolutions that have ended. With r = 2 it is 3 when complete, covering 0, 1 and
  // 2, and otherwise 2, leaving resolution 2 to the block after the loop.
  const int finished = complete ? r + 1 : r;
  for (int q = 0; q < finished; ++q) {
    // Epara of resolution r itself is skipped because appended_files already names it and its size
    // goes into file_sizes. The Epara files of earlier resolutions are listed here.
    for (const char* f : {"Epara", "ELamb", "Emu", "ESIG", "ACCy", "ACCP"})
      if (!(q == r && std::strcmp(f, "Epara") == 0)) add(f + std::to_string(q) + ".txt");
    if (o.sampler == Sampler::Efficient) add("adapt" + std::to_string(q) + ".txt");
    if (o.draws_csv) add(draws_csv_name(q));
    if (binary) add(binary_store_name(q));
    else text_store(q, ws.nsave > 0 ? ws.nsave : 0);
  }
  // A resolution still under way contributes only its stores of draws, and a single-file store
  // only once a draw has been kept; during burn-in there is nothing to list.
  if (!complete) {
    if (o.draws_csv && stored > 0) add(draws_csv_name(r));
    if (binary && stored > 0) add(binary_store_name(r));
    else if (!binary) text_store(r, stored);
  }
  // Handed back for the next checkpoint, which continues these counts in text_store.
  measured = m.text_stores;
}

}  // namespace

std::string draws_file_name(int r) { return "checkpoint-draws" + std::to_string(r) + ".bin"; }

// The files whose sizes every checkpoint records in file_sizes. The first three serve the whole
// run, while Epara has one file per resolution, so only the current one is named.
std::vector<std::string> appended_files(int r) {
  return {"ACC_CR.txt", "ACC_bet_mh.txt", "tmpp.txt", "Epara" + std::to_string(r) + ".txt"};
}

// Works in two steps whose order matters: new draws are first appended to the side file of the
// resolution, then the checkpoint that refers to them is written. If the append fails, the
// function returns with the earlier checkpoint still in place. log carries what the side file
// holds from one call to the next, so the caller passes the same one each time.
void save_checkpoint(const Analysis& a, CheckpointMeta meta, const std::string& record_json,
                     const std::string& path, bool sync, DrawsLog& log) {
  Analysis& an = const_cast<Analysis&>(a);  // the visitors are shared with restoring; nothing changes
  const Workspace& ws = a.ws;

  // The stored draws not yet in the resolution's side file are appended to it first.
  const int r = meta.resolution;
  // Kept before log is reset, because the earlier side file is removed only at the very end, once
  // no checkpoint needs it.
  const int prev_side = log.resolution;
  const std::string side = a.out_path(draws_file_name(r));
  if (log.resolution != r) {
    // The measurements of the text stores cover earlier resolutions too, so they survive the
    // reset; everything else in log describes the old side file.
    std::vector<CheckpointMeta::TextStore> measured = std::move(log.measured_stores);
    log = DrawsLog();
    log.resolution = r;
    log.measured_stores = std::move(measured);
    // Empties a side file left under this name. Offsets in the new log start from 0, so old bytes
    // at the front would shift every segment.
    const int err = truncate_file(side, 0);
    if (err == EINVAL || err == ENOENT) {
      // missing: made by the append below
    } else if (err) {
      a.host.output_failed(side.c_str(), true, err);
      return;
    }
  }
  const long long nsave = ws.nsave > 0 ? ws.nsave : 0;
  // The number of draws stored so far. With nburn = 100 and nsave = 50, 120 iterations give 20
  // rows; 30 iterations give -70, which the next line raises to 0, and the same line caps the
  // count at nsave.
  long long rows = meta.resolution_complete ? nsave : static_cast<long long>(meta.iterations_done) - ws.nburn;
  rows = std::max(0LL, std::min(rows, nsave));
  std::string add;
  for_each_draws_array(an.ws, [&](const char* name, auto& arr, bool prev) {
    DrawsArrayLog& l = log.arrays[name];
    const long long size = arr.get() ? static_cast<long long>(arr.size()) : 0;
    // Presence and size are taken down until the first elements are covered. From then on they are
    // fixed, and the check below holds the array to them, since segments written for one layout
    // mean nothing in another.
    if (l.segments.empty() && l.covered == 0) {
      l.present = arr.get() != nullptr;
      l.size = size;
    }
    if (l.present != (arr.get() != nullptr) || l.size != size)
      fail("mrbridge:checkpoint:draws", std::string("the stored draws ") + name + " changed size within a resolution");
    // Counts elements, not bytes. With nsave = 50 and size = 350 a row has 7 elements, so 20 rows
    // want 140. A copy of the previous resolution is wanted whole, which makes it due at the first
    // checkpoint and never again, as covered then equals size.
    const long long want = prev ? size : (nsave > 0 ? rows * (size / nsave) : 0);
    if (want <= l.covered) return;
    using T = std::remove_reference_t<decltype(arr[0])>;
    // Only the part not yet covered is added: with 140 wanted and 70 covered, first is 70 and
    // count is 70. Segments of one array thus follow each other without gap or overlap.
    DrawSegment g;
    g.first = l.covered;
    g.count = want - l.covered;
    // The bytes queued in add by earlier arrays come first. With 1120 bytes in the file and 560
    // queued, this segment starts at 1680.
    g.offset = log.file_size + static_cast<long long>(add.size());
    add.append(reinterpret_cast<const char*>(arr.get() + g.first), static_cast<std::size_t>(g.count) * sizeof(T));
    l.segments.push_back(g);
    l.covered = want;
  });
  // The append also runs with nothing to add when the side file does not exist, so that it is
  // there from the first checkpoint on, even during burn-in.
  if (!add.empty() || file_size(side) < 0) {
    const FileResult w = append_to_file(side, add.data(), add.size(), sync);
    if (!w.ok()) {
      a.host.output_failed(side.c_str(), w.opening, w.err);
      return;
    }
    log.file_size += static_cast<long long>(add.size());
  }

  // The sizes are taken after the side file has grown, so that the header describes the files as
  // they stand beside this checkpoint.
  meta.file_sizes.clear();
  for (const std::string& f : appended_files(meta.resolution))
    meta.file_sizes.emplace_back(f, file_size(a.out_path(f)));
  meta.file_sizes.emplace_back(draws_file_name(r), log.file_size);
  meta.written.clear();
  meta.text_stores.clear();
  list_written_files(a, r, meta.resolution_complete, rows, meta, log.measured_stores);

  // The small sections first; the workspace's arrays are appended straight from the arrays into
  // a buffer of the file's exact size, so saving holds one copy of the state at most (no
  // temporary per array, no growth of the buffer by doubling: docs/performance.md, "Memory").
  const std::string meta_s = meta_json(meta).dump();
  std::string gsl_s;
  {
    // The section holds the generator's type name, a zero byte and then its raw state. The name
    // lets restore_checkpoint refuse a state that belongs to another type before copying it.
    const gsl_rng* g = a.gsl.get();
    gsl_s = gsl_rng_name(g);
    gsl_s.push_back('\0');
    gsl_s.append(static_cast<const char*>(gsl_rng_state(g)), gsl_rng_size(g));
  }
  Counters c{};
  counters_io(an.ws, an.path.stats, c.v, true);
  const std::string draws_s = draws_json(log).dump();
  // The parts are saved before the total is worked out, because their sizes are known only from
  // the bytes they return.
  std::vector<std::pair<std::string, std::string>> parts;
  for (const StatePart* p : a.state_parts) parts.emplace_back("part." + p->state_name(), p->save_state());
  const std::string ran2_s = ran2_bytes(a.gen.ran);
  // Each cell is stored in 4 bytes: 3 subjects with room for 5 occasions take 60. The size depends
  // on the workspace alone, so restoring can check it.
  const std::size_t table_bytes = static_cast<std::size_t>(ws.nsub) * static_cast<std::size_t>(ws.maxocc) * 4;

  auto section_size = [](std::size_t name, std::size_t bytes) { return 4 + name + 8 + bytes; };
  // Each number is the length of a section name, such as 4 for "meta" and 11 for "obsidx_prev",
  // and the last term is the check sum. A section added below needs its term here, or the buffer
  // may have to grow and be copied.
  std::size_t total = sizeof kMagic + section_size(4, meta_s.size()) + section_size(6, record_json.size()) +
                      section_size(4, ran2_s.size()) + section_size(3, gsl_s.size()) +
                      section_size(8, sizeof c.v) + section_size(6, table_bytes) + section_size(11, table_bytes) +
                      section_size(5, draws_s.size()) + sizeof(std::uint64_t);
  for_each_array(an.ws, [&](const char* name, auto& arr) {
    total += section_size(3 + std::strlen(name), 1 + arr.size() * sizeof(arr[0]));
  });
  for (const auto& p : parts) total += section_size(p.first.size(), p.second.size());

  std::string out;
  out.reserve(total);
  out.append(kMagic, sizeof kMagic);
  put_section(out, "meta", meta_s);
  put_section(out, "record", record_json);
  put_section(out, "ran2", ran2_s);
  put_section(out, "gsl", gsl_s);
  put_section(out, "counters", std::string(reinterpret_cast<const char*>(c.v), sizeof c.v));
  for_each_array(an.ws, [&](const char* name, auto& arr) {
    const std::string section = std::string("ws.") + name;
    const std::size_t bytes = arr.size() * sizeof(arr[0]);
    put_raw(out, static_cast<std::uint32_t>(section.size()));
    out += section;
    put_raw(out, static_cast<std::uint64_t>(1 + bytes));
    // One byte ahead of the data tells an array that was not allocated from one that is allocated
    // but has no elements.
    out.push_back(arr.get() ? '\1' : '\0');
    out.append(reinterpret_cast<const char*>(arr.get()), bytes);
  });
  for (const char* name : {"obsidx", "obsidx_prev"}) {
    const IndexTable& t = std::strcmp(name, "obsidx") == 0 ? a.ws.obsidx : a.ws.obsidx_prev;
    put_raw(out, static_cast<std::uint32_t>(std::strlen(name)));
    out += name;
    put_raw(out, static_cast<std::uint64_t>(table_bytes));
    // Copied cell by cell through t[i][v] in subject order, which is also the order in which
    // restore_checkpoint puts the cells back.
    for (int i = 0; i < a.ws.nsub; ++i)
      for (int v = 0; v < a.ws.maxocc; ++v) put_raw(out, static_cast<std::int32_t>(t[i][v]));
  }
  put_section(out, "draws", draws_s);
  for (const auto& p : parts) put_section(out, p.first, p.second);
  // Covers everything before it, magic and section headers included. It must stay the last thing
  // appended, as the reader takes the final 8 bytes for the sum.
  put_raw(out, fnv1a(out.data(), out.size()));

  const FileResult w = write_file_atomically(path, out.data(), out.size(), sync);
  if (!w.ok()) {
    a.host.output_failed(path.c_str(), w.opening, w.err);
    return;
  }
  // The previous resolution's side file served the checkpoint just replaced.
  if (prev_side >= 0 && prev_side != r) std::remove(a.out_path(draws_file_name(prev_side)).c_str());
}

// Checks go from cheap to costly: the first bytes, the check sum, the section boundaries, and then
// the JSON. The state sections are only split here and stay raw bytes; restore_checkpoint
// interprets them against the analysis they go into.
Checkpoint Checkpoint::read(const std::string& path) {
  auto damaged = [&](const std::string& why) -> void {
    fail("mrbridge:checkpoint:damaged", path + " is damaged (" + why + ")");
  };
  {
    // Its first bytes tell whether it is a checkpoint at all, before the whole of it is read.
    FileFault f;
    std::uint64_t n = 0;
    const int fd = open_regular_file(path, workspace_read_limit(), &n, &f);
    if (fd < 0) fail("mrbridge:checkpoint:read", "cannot read " + path + ": " + f.why);
    char head[sizeof kMagic] = {};
    const ssize_t got = ::pread(fd, head, sizeof head, 0);
    ::close(fd);
    if (got != static_cast<ssize_t>(sizeof head) || std::memcmp(head, kMagic, sizeof kMagic) != 0)
      damaged("not an mrbridge checkpoint of this format");
  }
  std::string s, why;
  if (read_whole_file(path, &s, &why)) fail("mrbridge:checkpoint:read", "cannot read " + path + ": " + why);
  // The smallest file that passes has 16 bytes, the magic and the check sum. The magic is compared
  // again because the file is opened anew for this read.
  if (s.size() < sizeof kMagic + 8 || std::memcmp(s.data(), kMagic, sizeof kMagic) != 0)
    damaged("not an mrbridge checkpoint of this format");
  const std::size_t body = s.size() - 8;
  std::uint64_t sum;
  std::memcpy(&sum, s.data() + body, 8);
  if (sum != fnv1a(s.data(), body)) damaged("its check sum does not match");
  Checkpoint c;
  std::size_t at = sizeof kMagic;
  // at never exceeds body, as each step forward is checked first. The tests subtract from body
  // instead of adding to at, so a huge size in the file cannot wrap around.
  while (at < body) {
    std::uint32_t nlen;
    std::uint64_t size;
    if (body - at < 4) damaged("a section is cut");
    std::memcpy(&nlen, s.data() + at, 4);
    at += 4;
    // The 8 is 64 bits wide, so a name length near the top of 32 bits does not overflow the sum.
    // With 10 bytes left and a name of 4, 10 < 12 and the section is cut.
    if (body - at < nlen + 8ULL) damaged("a section is cut");
    std::string name = s.substr(at, nlen);
    at += nlen;
    std::memcpy(&size, s.data() + at, 8);
    at += 8;
    if (body - at < size) damaged("a section is cut");
    c.sections[name] = s.substr(at, static_cast<std::size_t>(size));
    at += static_cast<std::size_t>(size);
  }
  try {
    const json m = json::parse(section(c, "meta"));
    // The format is read before the other fields, so a checkpoint of another layout gets the
    // message about its format and not a complaint about some missing field.
    c.meta_format = m.at("format").get<int>();
    if (c.meta_format != kCheckpointFormat)
      fail("mrbridge:checkpoint:format",
           path + " is a checkpoint of format " + std::to_string(c.meta_format) + " (another layout of the run's " +
               "state), this build reads format " + std::to_string(kCheckpointFormat) +
               ": the run cannot be continued by it; start it again with --overwrite");
    c.meta = meta_from(m);
  } catch (const json::exception& e) {
    damaged(std::string("its meta section: ") + e.what());
  }
  c.record_json = section(c, "record");
  try {
    c.draws = draws_from(json::parse(section(c, "draws")));
  } catch (const json::exception& e) {
    damaged(std::string("its draws section: ") + e.what());
  }
  return c;
}

// Expects an analysis already built from the run's input and options, and overwrites its state.
// Options and parts are compared before anything is changed. Later checks alternate with the
// changes, so after an error from them the analysis is only partly restored and is not one to
// continue.
void restore_checkpoint(Analysis& a, const Checkpoint& c) {
  Workspace& ws = a.ws;
  {
    // The options that shape the state and the files must be the run's own.
    const RunOptions& o = a.options;
    auto differ = [](const char* what, const std::string& saved, const std::string& now) {
      mismatch("it was saved by a run with " + std::string(what) + " " + saved + ", this run has " + now);
    };
    const std::string store = o.path_store == RunOptions::PathStore::Binary ? "binary" : "text";
    auto yes = [](bool b) { return std::string(b ? "on" : "off"); };
    if (c.meta.sampler != sampler_name(o.sampler)) differ("--sampler", c.meta.sampler, sampler_name(o.sampler));
    if (c.meta.path_store != store) differ("--path-store", c.meta.path_store, store);
    if (c.meta.vector_pass != o.vector_pass) differ("the vector pass", yes(c.meta.vector_pass), yes(o.vector_pass));
    if (c.meta.draws_csv != o.draws_csv) differ("--draws-csv", yes(c.meta.draws_csv), yes(o.draws_csv));
    // Every part in the checkpoint must be one this run has.
    for (const auto& kv : c.sections) {
      if (kv.first.compare(0, 5, "part.") != 0) continue;
      bool known = false;
      for (const StatePart* p : a.state_parts) known = known || "part." + p->state_name() == kv.first;
      if (!known) mismatch("it holds the state \"" + kv.first.substr(5) + "\", which this run does not have");
    }
  }
  {
    const std::string& s = section(c, "ran2");
    Ran2 g;
    // Three 8-byte numbers, the table iv, and 8 bytes each for iset and gset, matching ran2_bytes.
    // The size is checked first because get() advances through the bytes without looking for the
    // end.
    const std::size_t want = 3 * 8 + sizeof g.iv + 8 + 8;
    if (s.size() != want) mismatch("its ran2 state has " + std::to_string(s.size()) + " bytes");
    const char* p = s.data();
    auto get = [&](auto& x) {
      std::memcpy(&x, p, sizeof x);
      p += sizeof x;
    };
    get(g.dum);
    get(g.idum2);
    get(g.iy);
    for (std::int64_t& x : g.iv) get(x);
    std::int64_t iset;
    get(iset);
    g.iset = static_cast<int>(iset);
    get(g.gset);
    a.gen.ran = g;
    a.gen.seeded = true;
  }
  {
    const std::string& s = section(c, "gsl");
    // The zero byte ends the type name: for "mt19937" it is at position 7 and the state starts at
    // 8. Without a zero byte the whole section becomes the name, and the next check refuses it.
    const std::size_t z = s.find('\0');
    gsl_rng* g = a.gsl.get();
    const std::string type = s.substr(0, z);
    if (z == std::string::npos || type != gsl_rng_name(g))
      mismatch("its GSL generator is of type " + type + ", this run's is " + gsl_rng_name(g) +
               " (GSL_RNG_TYPE must be the same as when the run started)");
    if (s.size() - z - 1 != gsl_rng_size(g)) mismatch("its GSL state has the wrong size");
    std::memcpy(gsl_rng_state(g), s.data() + z + 1, gsl_rng_size(g));
  }
  {
    const std::string& s = section(c, "counters");
    Counters k{};
    if (s.size() != sizeof k.v) mismatch("its counters have the wrong size");
    std::memcpy(k.v, s.data(), sizeof k.v);
    // Both totals are counters too and are overwritten by the next call. The values from this
    // run's own data are kept here to compare with the saved ones, which shows a checkpoint made
    // from data of other dimensions.
    const int ntot = ws.ntot, nfree_tot = ws.nfree_tot;
    counters_io(ws, a.path.stats, k.v, false);
    if (ws.ntot != ntot || ws.nfree_tot != nfree_tot) mismatch("its data have other dimensions");
  }
  for_each_array(ws, [&](const char* name, auto& arr) {
    const std::string& s = section(c, std::string("ws.") + name);
    using T = std::remove_reference_t<decltype(arr[0])>;
    // The first byte is the flag, so the rest must be whole elements: 41 bytes hold 5 doubles. A
    // flag of 1 with nothing after it is an allocated array of no elements.
    if (s.empty() || (s.size() - 1) % sizeof(T) != 0) mismatch(std::string("its array ") + name + " is cut");
    const std::size_t n = (s.size() - 1) / sizeof(T);
    if (s[0] == '\0') {
      arr.release();
      return;
    }
    // An array that already has the right size keeps its memory; any other is allocated anew, as
    // sizes follow the resolution the checkpoint was taken in and not the one a new analysis
    // starts with.
    if (arr.size() != n || !arr.get()) arr.reset(ws.host, n);
    if (n) std::memcpy(static_cast<void*>(arr.get()), s.data() + 1, n * sizeof(T));
  });
  for (const char* name : {"obsidx", "obsidx_prev"}) {
    const std::string& s = section(c, name);
    IndexTable& t = std::strcmp(name, "obsidx") == 0 ? ws.obsidx : ws.obsidx_prev;
    if (s.size() != static_cast<std::size_t>(ws.nsub) * ws.maxocc * 4) mismatch(std::string("its table ") + name + " has the wrong size");
    const char* p = s.data();
    for (int i = 0; i < ws.nsub; ++i)
      for (int v = 0; v < ws.maxocc; ++v) {
        std::int32_t x;
        std::memcpy(&x, p, 4);
        p += 4;
        t[i][v] = x;
      }
  }
  {
    // The stored draws from the side file, as far as the checkpoint counts on it.
    const std::string side = a.out_path(draws_file_name(c.draws.resolution));
    std::ifstream in;
    bool opened = false;
    // The file is opened at the first segment met. A checkpoint taken before any draw was stored
    // has no segments and does not need the side file's contents.
    for_each_draws_array(ws, [&](const char* name, auto& arr, bool) {
      using T = std::remove_reference_t<decltype(arr[0])>;
      auto it = c.draws.arrays.find(name);
      if (it == c.draws.arrays.end()) mismatch(std::string("it does not say where the draws ") + name + " are");
      const DrawsArrayLog& l = it->second;
      if (!l.present) {
        arr.release();
        return;
      }
      arr.reset(ws.host, static_cast<std::size_t>(l.size));
      // Rows beyond the saved segments were not yet drawn when the checkpoint was made. They read
      // as zero until the continued run fills them.
      arr.zero();
      for (const DrawSegment& g : l.segments) {
        // The first and count are elements and are held against the array's size; the offset and
        // length are bytes and are held against the recorded file size. With 8-byte elements, 70
        // from offset 1120 end at 1680.
        if (g.first < 0 || g.count < 0 || g.first + g.count > l.size || g.offset < 0 ||
            g.offset + g.count * static_cast<long long>(sizeof(T)) > c.draws.file_size)
          mismatch(std::string("its draws ") + name + " lie outside " + side);
        if (!opened) {
          // It may have grown past what the checkpoint counts on; only its kind and the workspace
          // limit bound it here, and each segment's offset is checked against the recorded size.
          const FileFault f = check_regular_file(side, workspace_read_limit());
          if (f) fail("mrbridge:checkpoint:read", "cannot read " + side + ": " + f.why);
          in.open(side, std::ios::binary);
          if (!in) fail("mrbridge:checkpoint:read", "cannot read " + side + ": " + std::strerror(errno ? errno : ENOENT));
          opened = true;
        }
        in.seekg(g.offset);
        // In chunks, with the host's stop check between them: a stop request ends a long read.
        char* to = reinterpret_cast<char*>(arr.get() + g.first);
        for (std::size_t left = static_cast<std::size_t>(g.count) * sizeof(T); left > 0;) {
          ws.host.check_stop();
          const std::size_t n = left < kReadChunk ? left : kReadChunk;
          in.read(to, static_cast<std::streamsize>(n));
          // A short read ends the restore, as the rest of the segment would otherwise stay zero
          // and pass for real draws.
          if (!in) fail("mrbridge:checkpoint:damaged", side + " is shorter than its checkpoint says");
          to += n;
          left -= n;
        }
      }
    });
  }
  // The parts come last, so a load_state that looks at the analysis finds its workspace, counters
  // and generators already restored.
  for (StatePart* p : a.state_parts) p->load_state(section(c, "part." + p->state_name()));
  // The paths differ from whatever the fresh analysis held.
  a.paths_changed();
}

}  // namespace mrb
