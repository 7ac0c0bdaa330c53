// The run's status for a person: finished, or what is not, from every chain's run record and
// the chains record.
#include "posterior/summary_parts.h"

#include "posterior/rundir.h"

namespace mrb {

// Checks a record that says "running" against the directory's lock, because a killed process
// cannot correct its own record. The host tested here is the kind of program, "runner" or a
// plug-in, not a machine; h.host below is the machine. Other records go straight to
// run_record_status_text.
std::string record_status_text(const RunRecord& rec, const std::string& dir, bool* killed) {
  if (rec.present && rec.status == "running" && (rec.host.empty() || rec.host == "runner")) {
    LockHolder h;
    const RunLiveness live = run_liveness(dir, &h);
    const std::string where = " at resolution " + std::to_string(rec.last_resolution + 1) +
                              (rec.nres > 0 ? " of " + std::to_string(rec.nres) : "") + ", iteration " +
                              std::to_string(rec.last_iteration) +
                              (rec.niter > 0 ? " of " + std::to_string(rec.niter) : "") + " (last update " +
                              rec.updated + ")";
    // The flag is only ever raised, so run_status can pass the same one for each chain; a null
    // pointer is accepted.
    if (live == RunLiveness::Killed && killed) *killed = true;
    if (live == RunLiveness::Killed)
      return "INCOMPLETE: stopped (killed): " + (h.present ? "process " + std::to_string(h.pid) : std::string("its process")) +
             " is gone," + where + "; it can go on with: mrbridge run --resume " + dir;
    if (live == RunLiveness::OtherHost)
      return "INCOMPLETE: running on host " + h.host + " (process " + std::to_string(h.pid) +
             ") or killed there, which cannot be seen from this host;" + where;
  }
  // Also reached for a "running" record whose lock is still held: the record is then believed as
  // it stands.
  return run_record_status_text(rec);
}

// Each source of trouble can only lower complete and add lines, so their order affects just the
// order of the text. A chain may get two lines, one from its own record and one from the chains
// record.
RunStatus run_status(const SummarySource& src) {
  RunStatus s;
  for (std::size_t c = 0; c < src.records.size(); ++c) {
    const RunRecord& rec = src.records[c];
    if (!rec.present) continue;
    s.from_record = true;
    if (rec.finished()) continue;
    s.complete = false;
    // chain_index and chain_dir are read with the same c as records, so the three lists must run
    // in step. A single run without a chains record gets no prefix.
    const std::string who = src.records.size() > 1 || src.have_record ? "chain " + std::to_string(src.chain_index[c]) + ": " : "";
    s.lines.push_back(who + record_status_text(rec, src.chain_dir[c], &s.killed));
  }
  if (src.have_record)
    for (const auto& c : src.record.chains)
      if (c.status != "ok") {
        s.complete = false;
        s.lines.push_back("chain " + std::to_string(c.index) + ": " + c.status + (c.message.empty() ? "" : " (" + c.message + ")"));
      }
  for (const auto& m : src.missing) {
    s.complete = false;
    s.lines.push_back(m);
  }
  if (src.have_record && src.record.interrupted) {
    s.complete = false;
    s.lines.push_back("the chains run was interrupted");
  }
  return s;
}

// When complete is set the lines are not printed; from_record tells a recorded finish from one
// inferred without any record.
std::string format_run_status(const RunStatus& s) {
  std::string o = "Run status: ";
  if (s.complete) {
    o += s.from_record ? "finished\n" : "finished (no run record; judged from the output files)\n";
    return o;
  }
  o += "INCOMPLETE - the summaries below use only the draws written so far\n";
  for (const auto& l : s.lines) o += "  " + l + "\n";
  return o;
}

}  // namespace mrb
