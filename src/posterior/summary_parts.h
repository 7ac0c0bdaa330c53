// What the summary's own files share and no other file uses: a block's table in one
// resolution's output files, the status text of one run record, and the efficient sampler's
// counts of a resolution.
#pragma once

#include <string>

#include "posterior/summary.h"

namespace mrb {

inline const Table& block_table(const ResolutionResults& rr, Block b) {
  switch (b) {
    case Block::Lamb: return rr.lamb;
    case Block::Mu: return rr.mu;
    case Block::Sig: return rr.sig;
    default: return rr.para;
  }
}

inline bool block_present(const ResolutionResults& rr, Block b) {
  switch (b) {
    case Block::Lamb: return rr.has_lamb;
    case Block::Mu: return rr.has_mu;
    case Block::Sig: return rr.has_sig;
    default: return rr.has_para;
  }
}

inline const char* block_file(Block b) {
  switch (b) {
    case Block::Lamb: return "ELamb";
    case Block::Mu: return "Emu";
    case Block::Sig: return "ESIG";
    default: return "Epara";
  }
}

// What run.json says, with what only the directory shows: a record that still says "running"
// while no process holds the run directory's lock is a run that was killed ("stopped (killed)":
// *killed is set, when given), or one on another host whose state cannot be seen from here.
std::string record_status_text(const RunRecord& rec, const std::string& dir, bool* killed = nullptr);

// The efficient sampler's counts of resolution r when every chain has adapt<r>.txt (and their
// moves match); false, with *out untouched, otherwise.
bool efficient_acceptance(const SummarySource& src, int r, BlockAcceptance* out);

}  // namespace mrb
