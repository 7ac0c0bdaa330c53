// The summary's numbers: the per-parameter table of one resolution, the acceptance of the
// cross-resolution move and of the parameter blocks, the key quantities of every resolution,
// and their change with the grid.
#include "posterior/summary.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "posterior/summary_parts.h"

namespace mrb {

namespace {

// Reduces the chains' draws and counters to the structs a summary is written from. Draw columns go
// through summarise_draws, for one resolution in full or for the key quantities of each.
// key_quantities fixes one order, so ResolutionColumn::key, mcse_sd and the loop in grid_changes
// share an index. The acceptance functions try several sources in turn and name in `source` the
// one that answered. An unknown time or error is NaN, and an unknown block count is -1.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace

// Expects at least one run, and resolution r in every run once the first has it, because only the
// first lookup is tested for null. When the first run lacks r, the table comes back with its time
// but no rows.
ParamTable summarise_resolution(const SummarySource& src, int r) {
  ParamTable t;
  t.resolution = r;
  t.chains = src.runs.size();
  double secs = 0;
  bool known = true;
  // The time is the sum over chains, not the longest one. A single chain without a positive time
  // makes the whole sum unknown: 120 s and 0 s give NaN, not 120.
  for (const auto& s : src.res_seconds) {
    if (static_cast<std::size_t>(r) < s.size() && s[r] > 0) secs += s[r];
    else known = false;
  }
  t.seconds = known ? secs : kNaN;
  t.seconds_source = !known ? "unknown" : (src.have_record ? "progress times of the chains" : "output file times");

  const ResolutionResults* first = src.runs[0].find(r);
  if (!first) return t;
  std::size_t minrows = std::numeric_limits<std::size_t>::max();
  for (const auto& run : src.runs) minrows = std::min(minrows, run.find(r)->para.rows);
  t.draws_per_chain = minrows;
  for (Block b : {Block::Para, Block::Mu, Block::Lamb, Block::Sig}) {
    // A block is tabulated only when every chain has rows of it, since each row pools the column
    // over all chains.
    bool everywhere = true;
    for (const auto& run : src.runs)
      if (!block_present(*run.find(r), b) || block_table(*run.find(r), b).rows == 0) everywhere = false;
    if (!everywhere) continue;
    const std::size_t cols = block_table(*first, b).cols;
    for (std::size_t col = 0; col < cols; ++col) {
      ParamRow row;
      row.name = quantity_name(src, b, col);
      row.block = b;
      row.col = col;
      row.d = summarise_draws(column_draws(src, r, b, col));
      // NaN > 0 is false, so an unknown time and a time of zero both end in NaN instead of a
      // division.
      row.ess_per_second = t.seconds > 0 ? row.d.ess_bulk / t.seconds : kNaN;
      const std::string prior = prior_only_reason(src, b, col);
      // The order of the tests matters: a constant row is "fixed" even when it has a prior-only
      // reason, and its prior_only flag is then left unset here.
      if (row.d.constant) {
        row.status = "fixed";
      } else if (!prior.empty()) {
        row.status = prior;
        row.prior_only = true;
      } else {
        std::string why;
        // Both tests are written as negations so that a NaN counts as a failure. The ESS bound
        // grows with the number of chains: four chains need four times kEssPerChain. A row failing
        // both reads "check: R-hat, low ESS".
        if (!(row.d.rhat <= kRhatLimit)) why += std::isnan(row.d.rhat) ? "R-hat n/a" : "R-hat";
        if (!(row.d.ess_bulk >= kEssPerChain * static_cast<double>(t.chains)))
          why += std::string(why.empty() ? "" : ", ") + "low ESS";
        row.status = why.empty() ? "ok" : "check: " + why;
      }
      t.rows.push_back(row);
    }
  }
  return t;
}

namespace {

// The run record's entry of resolution r for every chain, or an empty list when any chain has none.
std::vector<const RecordResolution*> record_entries(const SummarySource& src, int r) {
  std::vector<const RecordResolution*> out;
  for (const auto& rec : src.records) {
    const RecordResolution* x = rec.present ? rec.find(r) : nullptr;
    if (!x) return {};
    out.push_back(x);
  }
  return out;
}

}  // namespace

// The run record is used only if it gives both counts for every chain. Otherwise accepted and
// attempts are looked up separately, so one can be known without the other.
CrossAcceptance cross_acceptance(const SummarySource& src, int r) {
  CrossAcceptance a;
  const std::vector<const RecordResolution*> rec = record_entries(src, r);
  if (!rec.empty()) {
    long acc = 0, att = 0;
    bool known = true;
    for (const RecordResolution* x : rec) {
      // A negative count means unknown. The sums still run on, but they are dropped once `known`
      // is false.
      if (x->cr_tests < 0 || x->cr_accepted < 0) known = false;
      acc += x->cr_accepted;
      att += x->cr_tests;
    }
    if (known) {
      a.accepted = acc;
      a.attempts = att;
      a.source = "run.json";
      return a;
    }
  }
  long acc = 0;
  bool acc_known = true;
  for (const auto& run : src.runs) {
    const AcceptLine* l = last_accept_line(run.acc_cr, r);
    if (l) acc += l->counts[0];
    else acc_known = false;
  }
  if (acc_known) a.accepted = acc;
  if (r == 0) {
    a.attempts = 0;
    a.source = "none at the first resolution";
    return a;
  }
  long att = 0;
  bool logs = true;
  for (const auto& c : src.counts) {
    if (static_cast<std::size_t>(r) < c.size()) att += c[r].cross_attempts;
    else logs = false;
  }
  if (logs) {
    a.attempts = att;
    a.source = "\"CR ration:\" lines of the console logs";
    return a;
  }
  // Without console logs, tmpp.txt (one line per attempt, of every resolution) tells the
  // attempts only when resolution 1 is the only one that makes them.
  bool two = true;
  // The loop over the logs may have left a partial sum here, so the count starts again from zero.
  att = 0;
  for (const auto& run : src.runs) {
    if (run.res.back().resolution != 1) two = false;
    att += static_cast<long>(run.cross_log.size());
  }
  if (two && r == 1) {
    a.attempts = att;
    a.source = "lines of tmpp.txt";
  } else {
    a.source = "attempts unknown (no console log)";
  }
  return a;
}

// Entry k labels counts[k] of an acceptance line in block_acceptance, which also relies on there
// being seven, so order and length must stay in step with it.
const std::vector<std::string>& standard_block_names() {
  static const std::vector<std::string> n = {"rate1", "target1", "exponent1", "rate2", "target2", "exponent2",
                                             "sigma2+targets"};
  return n;
}

// The efficient sampler's counts of resolution r when every chain has adapt<r>.txt.
bool efficient_acceptance(const SummarySource& src, int r, BlockAcceptance* out) {
  std::vector<const AdaptRecord*> recs;
  for (const auto& run : src.runs) {
    const ResolutionResults* rr = run.find(r);
    if (!rr || !rr->has_adapt) return false;
    recs.push_back(&rr->adapt);
  }
  if (recs.empty()) return false;
  // Filled here and handed over only when every chain's moves match, so that a caller falling
  // back to the standard counts starts from an empty table.
  BlockAcceptance table;
  BlockAcceptance* b = &table;
  b->efficient = true;
  b->frozen = true;
  // The pooled table counts as frozen only when every chain has a frozen_at of zero or more.
  for (const AdaptRecord* a : recs) b->frozen = b->frozen && a->frozen_at >= 0;
  for (std::size_t k = 0; k < recs[0]->moves.size(); ++k) {
    const AdaptMove& m0 = recs[0]->moves[k];
    if (!m0.available) continue;
    long acc = 0, att = 0;
    // Counts are summed over chains, while scales are kept as a range: 0.8, 1.1 and 0.9 give
    // scale_lo 0.8 and scale_hi 1.1.
    double lo = m0.scale, hi = m0.scale;
    bool same = true;
    for (const AdaptRecord* a : recs) {
      // Moves are matched by position and by name, because sums over different moves would mean
      // nothing. The first chain's list decides which moves are looked at.
      if (a->moves.size() <= k || a->moves[k].name != m0.name) {
        same = false;
        break;
      }
      acc += a->moves[k].accepted;
      att += a->moves[k].attempts;
      lo = std::min(lo, a->moves[k].scale);
      hi = std::max(hi, a->moves[k].scale);
    }
    if (!same) return false;
    b->names.push_back(m0.name);
    b->accepted.push_back(acc);
    b->attempts.push_back(att);
    b->scale_lo.push_back(lo);
    b->scale_hi.push_back(hi);
  }
  b->source = "adapt" + std::to_string(r) + ".txt (efficient sampler: each move's own attempts)";
  *out = std::move(table);
  return true;
}

// Tries the efficient sampler's files, then the run record, then the acceptance lines with the
// console logs. The first two return complete tables; the last starts from -1 everywhere and fills
// in what it can find.
BlockAcceptance block_acceptance(const SummarySource& src, int r) {
  BlockAcceptance b;
  if (efficient_acceptance(src, r, &b)) return b;
  const std::vector<const RecordResolution*> rec = record_entries(src, r);
  if (!rec.empty() && !rec[0]->blocks.empty()) {
    bool same = true;
    // Only the number of blocks is compared. The names come from the first chain, so the entries
    // are expected in the same order in every record.
    for (const RecordResolution* x : rec)
      if (x->blocks.size() != rec[0]->blocks.size()) same = false;
    if (same) {
      for (std::size_t k = 0; k < rec[0]->blocks.size(); ++k) {
        long acc = 0, att = 0;
        for (const RecordResolution* x : rec) {
          const BlockCount& c = x->blocks[k];
          // Once one chain's count is unknown the pooled count stays -1: counts of 40, -1 and 25
          // run 40, -1, -1.
          acc = (acc < 0 || c.accepted < 0) ? -1 : acc + c.accepted;
          att = (att < 0 || c.attempts < 0) ? -1 : att + c.attempts;
        }
        b.names.push_back(rec[0]->blocks[k].name);
        b.accepted.push_back(acc);
        b.attempts.push_back(att);
      }
      b.source = "run.json";
      return b;
    }
  }
  b.names = standard_block_names();
  b.accepted.assign(7, -1);
  b.attempts.assign(7, -1);
  long acc[7] = {0, 0, 0, 0, 0, 0, 0};
  bool known = true;
  for (const auto& run : src.runs) {
    const AcceptLine* l = last_accept_line(run.acc_blocks, r);
    if (!l) {
      known = false;
      continue;
    }
    for (int k = 0; k < 7; ++k) acc[k] += l->counts[static_cast<std::size_t>(k)];
  }
  if (known)
    for (int k = 0; k < 7; ++k) b.accepted[static_cast<std::size_t>(k)] = acc[k];
  long cycles = 0;
  bool logs = !src.counts.empty();
  for (const auto& c : src.counts) {
    if (static_cast<std::size_t>(r) < c.size()) cycles += c[r].within_cycles;
    else logs = false;
  }
  // Every block gets the same number of attempts. Two chains of 1000 cycles each give 5 * 2000 =
  // 10000.
  if (logs) b.attempts.assign(7, 5 * cycles);
  b.source = logs ? "ACC_bet_mh.txt and the \"Parameters:\" lines of the console logs (five attempts per cycle)"
                  : "ACC_bet_mh.txt (attempts unknown without a run record or console log)";
  return b;
}

const std::vector<int>& key_parameters() {
  static const std::vector<int> k = {42, 0, 7, 14, 21, 28, 35};
  return k;
}

std::vector<KeyQuantity> key_quantities(const SummarySource& src) {
  std::vector<KeyQuantity> out;
  for (int p : key_parameters()) out.push_back({quantity_name(src, Block::Para, static_cast<std::size_t>(p)), Block::Para, static_cast<std::size_t>(p)});
  // The first run at the last resolution decides which optional blocks are listed. The same
  // columns are then read at every resolution.
  const ResolutionResults& first = *src.runs[0].find(src.resolutions.back());
  for (Block b : {Block::Mu, Block::Lamb, Block::Sig}) {
    const Table& t = block_table(first, b);
    if (!block_present(first, b) || t.rows == 0) continue;
    for (std::size_t c = 0; c < t.cols; ++c) out.push_back({quantity_name(src, b, c), b, c});
  }
  return out;
}

// Monte Carlo error of the standard deviation by the delta method: the error of the mean squared
// deviation, divided by 2 * sd. The mean is pooled over all chains, but the squares keep their
// chain layout, which summarise_draws needs for the effective sample size.
double mcse_sd(const Chains& chains) {
  std::size_t n = 0;
  double mean = 0;
  for (const auto& ch : chains)
    for (double x : ch) {
      mean += x;
      ++n;
    }
  if (n < 4) return kNaN;
  mean /= static_cast<double>(n);
  Chains sq = chains;
  double var = 0;
  for (auto& ch : sq)
    for (double& x : ch) {
      x = (x - mean) * (x - mean);
      var += x;
    }
  var /= static_cast<double>(n - 1);
  const double sd = std::sqrt(var);
  // Stops zero and NaN alike before sd is used as a divisor.
  if (!(sd > 0)) return kNaN;
  const DrawSummary q = summarise_draws(sq);
  // The squares can be constant although the draws are not: 1, 3, 1, 3 has mean 2 and every
  // squared deviation is 1.
  if (q.constant || !(q.ess_mean > 0)) return kNaN;
  // With q.sd 3, q.ess_mean 900 and sd 2 this is 3 / 30 / 4 = 0.025.
  return q.sd / std::sqrt(q.ess_mean) / (2.0 * sd);
}

std::vector<ResolutionColumn> summarise_all_resolutions(const SummarySource& src) {
  std::vector<ResolutionColumn> out;
  const std::vector<KeyQuantity> keys = key_quantities(src);
  for (int r : src.resolutions) {
    ResolutionColumn c;
    c.resolution = r;
    c.chains = src.runs.size();
    std::size_t minrows = std::numeric_limits<std::size_t>::max();
    for (const auto& run : src.runs) minrows = std::min(minrows, run.find(r)->para.rows);
    c.draws_per_chain = minrows;
    for (const KeyQuantity& k : keys) {
      const Chains draws = column_draws(src, r, k.block, k.col);
      c.key.push_back(summarise_draws(draws));
      c.mcse_sd.push_back(mcse_sd(draws));
    }
    c.cross = cross_acceptance(src, r);
    out.push_back(c);
  }
  return out;
}

// Compares only the last two entries of cols, so these must be in order of resolution. Here `a` is
// the earlier one and `b` the last.
std::vector<GridChange> grid_changes(const SummarySource& src, const std::vector<ResolutionColumn>& cols) {
  std::vector<GridChange> out;
  if (cols.size() < 2) return out;
  const ResolutionColumn &p = cols[cols.size() - 2], &l = cols.back();
  const std::vector<KeyQuantity> keys = key_quantities(src);
  for (std::size_t k = 0; k < keys.size() && k < p.key.size() && k < l.key.size(); ++k) {
    GridChange g;
    g.name = keys[k].name;
    const DrawSummary &a = p.key[k], &b = l.key[k];
    g.constant = a.constant && b.constant;
    g.mean_prev = a.mean;
    g.mean_last = b.mean;
    // A constant column has no sampling error, so zero replaces whatever its summary holds. A
    // quantity constant at just one of the two resolutions can then still be flagged.
    g.mcse_prev = a.constant ? 0.0 : a.mcse_mean;
    g.mcse_last = b.constant ? 0.0 : b.mcse_mean;
    g.sd_prev = a.sd;
    g.sd_last = b.sd;
    g.mcse_sd_prev = a.constant ? 0.0 : p.mcse_sd[k];
    g.mcse_sd_last = b.constant ? 0.0 : l.mcse_sd[k];
    g.dmean = b.mean - a.mean;
    // The two errors are treated as independent and add in squares: 0.03 and 0.04 give 0.05.
    g.dmean_se = std::sqrt(g.mcse_prev * g.mcse_prev + g.mcse_last * g.mcse_last);
    g.dsd = b.sd - a.sd;
    g.dsd_se = std::sqrt(g.mcse_sd_prev * g.mcse_sd_prev + g.mcse_sd_last * g.mcse_sd_last);
    // A NaN error (too few draws) never flags; a change with zero error flags when it is not 0.
    g.mean_flag = !g.constant && std::isfinite(g.dmean_se) && std::fabs(g.dmean) > kGridChangeLimit * g.dmean_se;
    g.sd_flag = !g.constant && std::isfinite(g.dsd_se) && std::fabs(g.dsd) > kGridChangeLimit * g.dsd_se;
    // Cancels a bias that halves from one resolution to the next: means of 1.2 and 1.1 around a
    // limit of 1.0 give 2.2 - 1.2 = 1.0. The doubled last mean is why its variance enters the
    // error four times.
    g.extrapolated = 2.0 * b.mean - a.mean;
    g.extrapolated_se = std::sqrt(4.0 * g.mcse_last * g.mcse_last + g.mcse_prev * g.mcse_prev);
    out.push_back(g);
  }
  return out;
}

}  // namespace mrb
