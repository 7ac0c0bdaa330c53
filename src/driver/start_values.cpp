// Starting values of a run: read from a file, drawn from the prior inside the constraint set,
// checked and laid onto copies of the cells, and written as init.json.
#include "driver/start_values.h"

#include <gsl/gsl_randist.h>
#include <gsl/gsl_rng.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "driver/files.h"
#include "driver/json_bytes.h"
#include "model/drift.h"
#include "model/names.h"

namespace mrb {

namespace {

using json = nlohmann::ordered_json;

// Cells (0-based) that a start may replace.
constexpr int kPathCell = 0, kParaCell = 1, kLambCell = 9, kMuCell = 11, kSigCell = 13, kOccasionCell = 20;
// Each cell that parameter_slots or the path arrays write to must be listed here.
// apply_start_values makes one owned copy per entry and looks copies up by cell number, so a cell
// missing from this list would give a null pointer there.
constexpr int kReplaced[] = {kPathCell, kParaCell, kLambCell, kMuCell, kSigCell, kOccasionCell};

// Addresses one double: the 0-based cell number and the 0-based offset inside that cell's array.
struct Slot {
  int cell;
  std::size_t at;
};

// Every parameter's name and where the cells hold its starting value, in the order of the tables.
std::vector<std::pair<std::string, Slot>> parameter_slots(const RunInputs& in) {
  std::vector<std::pair<std::string, Slot>> out;
  for (int k = 0; k < in.npara; ++k) out.push_back({para_name(k), {kParaCell, std::size_t(k)}});
  for (int m = 0; m < in.ny; ++m) out.push_back({mu_name(m), {kMuCell, std::size_t(m)}});
  // Names run item by item, but the cell is column-major (items first, then components). With ny =
  // 3 and d = 2, item 1 on component 1 (0-based) is the fourth lambda name and sits at offset 1 +
  // 3*1 = 4.
  for (int m = 0; m < in.ny; ++m)
    for (int j = 0; j < in.d; ++j)
      out.push_back({lambda_item_name(m, j, in.d), {kLambCell, std::size_t(m) + std::size_t(in.ny) * j}});
  for (int m = 0; m < in.ny; ++m) out.push_back({sig_name(m), {kSigCell, std::size_t(m)}});
  return out;
}

// With 17 significant digits a refused value prints distinctly, so one just under a bound does not
// show up rounded onto it.
std::string num(double v) {
  std::ostringstream s;
  s.precision(17);
  s << v;
  return s.str();
}

[[noreturn]] void bad_file(const std::string& path, const std::string& what) {
  fail("mrbridge:init:file", "--init " + path + ": " + what, kExitUsage);
}

// Checks only the shape of the JSON. Rows may differ in length, because the counts the input needs
// are known only to apply_start_values. An empty outer array gives an empty result, which later
// reads the same as a missing key.
std::vector<std::vector<double>> number_rows(const json& j, const std::string& key, const std::string& path) {
  std::vector<std::vector<double>> out;
  if (!j.is_array()) bad_file(path, "\"" + key + "\" must be an array of one array of numbers per subject");
  for (std::size_t i = 0; i < j.size(); ++i) {
    const json& row = j[i];
    if (!row.is_array())
      bad_file(path, "\"" + key + "\" of subject " + std::to_string(i + 1) + " is not an array of numbers");
    std::vector<double> r;
    for (std::size_t k = 0; k < row.size(); ++k) {
      if (!row[k].is_number())
        bad_file(path, "\"" + key + "\" of subject " + std::to_string(i + 1) + ", value " + std::to_string(k + 1) +
                           " is not a number (" + row[k].dump() + ")");
      r.push_back(row[k].get<double>());
    }
    out.push_back(std::move(r));
  }
  return out;
}

// Keeps the order given. Whether the name exists is not decided here: apply_start_values refuses
// unknown names, since that takes the input's dimensions.
void add_param(StartValues& v, const std::string& name, double x, const std::string& path) {
  for (const auto& p : v.params)
    if (p.first == name) bad_file(path, "parameter '" + name + "' is given twice");
  v.params.emplace_back(name, x);
}

// Fills only the parameters. path and occasions stay empty, which makes apply_start_values keep
// the cells' own latent values.
StartValues read_csv(const std::string& path, const std::string& text) {
  StartValues v;
  v.from = path;
  std::istringstream s(text);
  std::string line;
  int n = 0;
  while (std::getline(s, line)) {
    ++n;
    // getline leaves the carriage return of a CRLF file on the line. The trimming below does not
    // remove it, so strtod would stop at it and the value would be refused.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    std::vector<std::string> f;
    std::size_t at = 0;
    // Each comma splits, so a line without one gives 1 field, and "x,1," gives 3, the last one
    // empty. Both are refused by the count below.
    for (;;) {
      const std::size_t c = line.find(',', at);
      f.push_back(line.substr(at, c == std::string::npos ? std::string::npos : c - at));
      if (c == std::string::npos) break;
      at = c + 1;
    }
    for (std::string& x : f) {
      const std::size_t a = x.find_first_not_of(" \t\""), b = x.find_last_not_of(" \t\"");
      x = a == std::string::npos ? "" : x.substr(a, b - a + 1);
    }
    if (f.size() != 2)
      bad_file(path, "line " + std::to_string(n) + " has " + std::to_string(f.size()) +
                         " fields; each line needs 2: name,value");
    if (n == 1 && f[0] == "name" && f[1] == "value") continue;
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it on success, so an old ERANGE would
    // condemn a good value. An empty field needs its own test, since strtod then stops on the
    // terminating zero as if all had been read. "nan" and "inf" do parse here; apply_start_values
    // turns them away.
    errno = 0;
    const double x = std::strtod(f[1].c_str(), &end);
    if (f[1].empty() || *end != '\0' || errno == ERANGE)
      bad_file(path, "line " + std::to_string(n) + ": the value of '" + f[0] + "' is not a number ('" + f[1] + "')");
    add_param(v, f[0], x, path);
  }
  if (v.params.empty()) bad_file(path, "it names no parameter");
  return v;
}

// Normal draw about m with standard deviation scale * sqrt(var).
double normal_draw(gsl_rng* r, double m, double var, double scale) {
  return m + scale * std::sqrt(var) * gsl_ran_gaussian(r, 1.0);
}
// A positive draw u narrowed on the log scale about the prior's mode c: c * (u / c)^scale.
double narrowed(double u, double c, double scale) { return scale == 1.0 ? u : c * std::pow(u / c, scale); }

}  // namespace

// Unsigned arithmetic wraps instead of overflowing, so negative seeds are defined too: seed 1
// gives 2147483649 and seed -1 gives 2147483647.
unsigned long start_stream_seed(long seed) { return static_cast<unsigned long>(seed) + 2147483648UL; }

StartValues read_start_file(const std::string& path) {
  std::string text;
  std::string why;
  if (read_whole_file(path, &text, &why)) bad_file(path, "cannot read it: " + why);
  // The test is case-sensitive and needs at least one character before the extension; any other
  // name is parsed as JSON.
  if (path.size() > 4 && path.compare(path.size() - 4, 4, ".csv") == 0) return read_csv(path, text);
  json j;
  try {
    j = json::parse(text);
  } catch (const json::parse_error& e) {
    bad_file(path, std::string("not JSON (") + e.what() + ")");
  }
  if (!j.is_object()) bad_file(path, "not a JSON object with \"parameters\"");
  // A missing "format" is accepted, so a hand-written file needs only its values. A different one
  // is refused.
  if (j.contains("format") && j["format"] != "mrbridge-init")
    bad_file(path, "\"format\" is " + j["format"].dump() + ", not \"mrbridge-init\"");
  StartValues v;
  v.from = path;
  // An init.json keeps the provenance it was written with, so that a run from it writes the same.
  if (j.contains("from") && j["from"].is_string()) v.from = j["from"].get<std::string>();
  take_hex(j, "from", &v.from, path);
  // Seed and scale are provenance only and change no starting value. An entry of another type is
  // passed over, leaving the defaults 0 and 1.0.
  if (j.contains("seed") && j["seed"].is_number_integer()) v.seed = j["seed"].get<long>();
  if (j.contains("init_scale") && j["init_scale"].is_number()) v.init_scale = j["init_scale"].get<double>();
  if (j.contains("parameters")) {
    const json& p = j["parameters"];
    if (!p.is_object()) bad_file(path, "\"parameters\" must be an object of names and numbers");
    for (auto it = p.begin(); it != p.end(); ++it) {
      if (!it.value().is_number())
        bad_file(path, "parameter '" + it.key() + "' is not a number (" + it.value().dump() + ")");
      add_param(v, it.key(), it.value().get<double>(), path);
    }
  }
  if (j.contains("path")) v.path = number_rows(j["path"], "path", path);
  if (j.contains("occasions")) v.occasions = number_rows(j["occasions"], "occasions", path);
  // Keys that are present but empty count as absent, so a file that would change nothing is
  // refused.
  if (v.params.empty() && v.path.empty() && v.occasions.empty())
    bad_file(path, "it holds no \"parameters\", \"path\" or \"occasions\"");
  return v;
}

// One generator serves all draws in a fixed order: para, SIG, loadings, intercepts, then the paths
// subject by subject. Adding, dropping or reordering a draw changes the values after it for the
// same seed. Each array begins as a copy of its cell, so whatever is not drawn keeps the input's
// value.
StartValues draw_prior_start(const RunInputs& in, long seed, double scale) {
  StartValues v;
  v.from = "prior";
  v.seed = seed;
  v.init_scale = scale;
  // The deleter frees the generator on every way out, including the error thrown when the tries
  // run out.
  std::unique_ptr<gsl_rng, void (*)(gsl_rng*)> rng(gsl_rng_alloc(gsl_rng_mt19937), gsl_rng_free);
  gsl_rng_set(rng.get(), start_stream_seed(seed));
  gsl_rng* r = rng.get();
  const int npara = in.npara, ny = in.ny, d = in.d, nsub = in.nsub, maxocc = in.maxocc, npt0 = in.npt0;
  // An npara x 3 column-major table: first parameter at k, second at npara + k, prior type at
  // 2*npara + k.
  const double* prior = in.cell[6];
  const double* X = in.cell[23];

  // para: by group, each constrained group redrawn until it fits every subject.
  std::vector<double> para(in.cell[kParaCell], in.cell[kParaCell] + npara);
  // Writes para[k] in place, where group_fits reads it. Type 1 is normal with mean a and variance
  // b, type 2 the gamma below. Another type, or parameters outside the tested ranges, leaves the
  // value alone and uses no random numbers.
  auto draw_one = [&](int k) {
    const double a = prior[k], b = prior[npara + k], type = prior[2 * std::size_t(npara) + k];
    if (type == 1.0 && std::isfinite(a) && b > 0.0 && std::isfinite(b)) {
      para[k] = normal_draw(r, a, b, scale);
    } else if (type == 2.0 && -a > 0.0 && b > 0.0 && std::isfinite(a) && std::isfinite(b)) {
      // The kernel -(a+1) log x - b x: a gamma law of shape -a and rate b.
      const double shape = -a, mode = shape > 1.0 ? (shape - 1.0) / b : shape / b;
      // GSL takes a scale, hence 1/b. For shape <= 1 the centre is the mean shape/b, because a
      // mode of 0 could not be divided by in narrowed. With a = -3 and b = 2 the shape is 3 and
      // the mode 1, so a draw of 4 at scale 0.5 becomes 1 * (4/1)^0.5 = 2.
      para[k] = narrowed(gsl_ran_gamma(r, shape, 1.0 / b), mode, scale);
    }
  };
  // The negated comparison also rejects a predictor that is NaN, which "< 0" would let through.
  auto group_fits = [&](int c, int p) {
    for (int i = 0; i < nsub; ++i)
      if (!(drift::predictor(para.data(), X + std::size_t(i) * in.nX, c, p) >= 0.0)) return false;
    return true;
  };
  for (int c = 0; c < drift::kComponents; ++c)
    for (int p = 0; p < drift::kPredictorsPerComponent; ++p) {
      // The group is the kGroupSize consecutive entries of para that start at b, and it is drawn
      // and judged as a whole.
      const int b = drift::group_start(c, p);
      const std::vector<double> kept(para.begin() + b, para.begin() + b + drift::kGroupSize);
      for (int t = 0;; ++t) {
        for (int k = b; k < b + drift::kGroupSize; ++k) draw_one(k);
        // A predictor without a sign constraint takes its first draw. The test comes before the
        // limit, so the last permitted try can still succeed.
        if (!drift::kept_non_negative(static_cast<drift::Predictor>(p)) || group_fits(c, p)) break;
        if (t + 1 == kStartTries)
          fail("mrbridge:init:prior",
               "--init prior: no draw of " + para_name(b) + " ... " + para_name(b + drift::kGroupSize - 1) +
                   " from the prior in " + std::to_string(kStartTries) +
                   " tries kept every subject's " + para_name(b).substr(0, para_name(b).find('.')) +
                   " predictor at or above 0; narrow the draw with --init-scale (e.g. 0.1) or give the "
                   "starting values in a file (--init FILE)");
        std::copy(kept.begin(), kept.end(), para.begin() + b);
      }
    }
  // The same rejection for the single diffusion parameter. Zero is accepted, matching the bound in
  // apply_start_values.
  for (int t = 0;; ++t) {
    const double kept = para[drift::kDiffusionIndex];
    draw_one(drift::kDiffusionIndex);
    if (para[drift::kDiffusionIndex] >= 0.0) break;
    para[drift::kDiffusionIndex] = kept;
    if (t + 1 == kStartTries)
      fail("mrbridge:init:prior", "--init prior: no draw of sigma2 from the prior in " + std::to_string(kStartTries) +
                                      " tries was at or above 0; narrow the draw with --init-scale or use --init FILE");
  }
  // The entries from kParaRead on are drawn once, with no constraint to meet.
  for (int k = drift::kParaRead; k < npara; ++k) draw_one(k);

  // The measurement model: error variances, then the loadings (whose prior scales with them),
  // then the intercepts.
  std::vector<double> sig(in.cell[kSigCell], in.cell[kSigCell] + ny);
  std::vector<double> lamb(in.cell[kLambCell], in.cell[kLambCell] + std::size_t(ny) * d);
  std::vector<double> mu(in.cell[kMuCell], in.cell[kMuCell] + ny);
  // An inverse gamma draw, b over a unit-rate gamma of shape a, whose mode is b/(a+1). With a = 4
  // and b = 10 the mode is 2; a gamma draw of 1.25 gives 8, which scale 0.5 narrows to 2 *
  // (8/2)^0.5 = 4. Items whose flag is not 1 keep the cell's variance.
  for (int m = 0; m < ny; ++m) {
    const double a = in.cell[19][m], b = in.cell[19][ny + m];
    if (in.cell[14][m] == 1.0 && a > 0.0 && b > 0.0 && std::isfinite(b))
      sig[m] = narrowed(b / gsl_ran_gamma(r, a, 1.0), b / (a + 1.0), scale);
  }
  for (int m = 0; m < ny; ++m)
    for (int j = 0; j < d; ++j) {
      const std::size_t q = std::size_t(m) + std::size_t(ny) * j;
      // The prior variance is relative to the item's error variance, so sig must be final by now:
      // 0.5 in the cell with sig 2 gives a variance of 1.
      const double var = in.cell[18][q] * sig[m];
      if (in.cell[10][q] == 1.0 && var > 0.0 && std::isfinite(var)) lamb[q] = normal_draw(r, in.cell[17][q], var, scale);
    }
  for (int m = 0; m < ny; ++m) {
    // Means occupy the first ny values of the cell and variances the next ny.
    const double var = in.cell[16][ny + m];
    if (in.cell[12][m] != 0.0 && var > 0.0 && std::isfinite(var)) mu[m] = normal_draw(r, in.cell[16][m], var, scale);
  }
  // Every parameter is recorded, drawn or kept, under the names that parameter_slots uses, so
  // apply_start_values finds each one.
  for (int k = 0; k < npara; ++k) v.params.emplace_back(para_name(k), para[k]);
  for (int m = 0; m < ny; ++m) v.params.emplace_back(mu_name(m), mu[m]);
  for (int m = 0; m < ny; ++m)
    for (int j = 0; j < d; ++j) v.params.emplace_back(lambda_item_name(m, j, d), lamb[m + std::size_t(ny) * j]);
  for (int m = 0; m < ny; ++m) v.params.emplace_back(sig_name(m), sig[m]);

  // Paths: each item standardised over all its measurements, their mean at each occasion put on
  // the latent scale of the anchoring item (the first with a fixed loading), noise at every
  // occasion but the first (whose value no update moves), Brownian bridges in time between.
  const double* y = in.cell[15];
  // Counts segments, so subject i has nseg(i) + 1 occasions; that is why the loop below runs to o
  // <= nseg(i).
  auto nseg = [&](int i) { return static_cast<int>(in.cell[21][i]); };
  std::vector<double> mean(ny, 0.0), sd(ny, 0.0);
  for (int m = 0; m < ny; ++m) {
    double s = 0, s2 = 0;
    long n = 0;
    for (int i = 0; i < nsub; ++i)
      for (int o = 0; o <= nseg(i); ++o) {
        const double x = y[(std::size_t(i) * maxocc + o) * ny + m];
        if (std::isnan(x)) continue;
        s += x;
        s2 += x * x;
        ++n;
      }
    if (n > 1) {
      mean[m] = s / n;
      // The sum of squares can come out slightly below 0 by rounding when the values barely vary,
      // and the square root would then be NaN. An item with fewer than two measurements, or with
      // no spread, keeps sd 0 and is skipped when occasions are averaged.
      sd[m] = std::sqrt(std::max(0.0, (s2 - s * s / n) / (n - 1)));
    }
  }
  // Looks at the first component's loadings only. If all of them are free, item 0 is the anchor.
  int anchor = 0;
  for (int m = 0; m < ny; ++m)
    if (in.cell[10][m] != 1.0) {
      anchor = m;
      break;
    }
  // On the start's own measurement model: the anchoring item's drawn intercept and loading, so a
  // loading drawn with the other sign starts the paths turned over with it; the other items
  // enter with their sign relative to the anchoring item in the input's loadings.
  const double la = lamb[anchor];
  // Without a usable loading and spread the division below has no meaning, and the paths then stay
  // on the standardised scale with offset 0 and unit 1.
  const bool usable = la != 0.0 && std::isfinite(la) && sd[anchor] > 0.0;
  // Inverts y = mu + la * eta at the item's mean. With mean 5, mu 1, la 2 and sd 3 the offset is 2
  // and the unit 1.5; a score of +1 becomes 3.5, and 1 + 2 * 3.5 = 8 is again one sd above the
  // mean.
  const double offset = usable ? (mean[anchor] - mu[anchor]) / la : 0.0;
  const double input_anchor_sign = in.cell[kLambCell][anchor] < 0.0 ? -1.0 : 1.0;
  const double anchor_sign = la < 0.0 ? -1.0 : 1.0;
  const double unit = usable ? sd[anchor] / std::fabs(la) : 1.0;
  const double s2 = para[drift::kDiffusionIndex];
  // A variance per unit of time. At 0 the bridges vanish and the paths between occasions are
  // straight lines.
  const double bridge_var = (std::isfinite(s2) && s2 > 0.0) ? s2 : 0.0;
  v.path.resize(nsub);
  v.occasions.resize(nsub);
  for (int i = 0; i < nsub; ++i) {
    // Both arrays begin as the cells' values and only component 0 is overwritten below, so further
    // components and the slots past the subject's last occasion keep the input's values.
    std::vector<double> path(in.cell[kPathCell] + std::size_t(i) * npt0 * d,
                             in.cell[kPathCell] + std::size_t(i + 1) * npt0 * d);
    std::vector<double> occ(in.cell[kOccasionCell] + std::size_t(i) * maxocc * d,
                            in.cell[kOccasionCell] + std::size_t(i + 1) * maxocc * d);
    const int K = nseg(i) + 1;
    std::vector<double> e(K, NAN);
    for (int o = 0; o < K; ++o) {
      double s = 0;
      int n = 0;
      for (int m = 0; m < ny; ++m) {
        const double x = y[(std::size_t(i) * maxocc + o) * ny + m];
        if (std::isnan(x) || !(sd[m] > 0.0)) continue;
        // For the anchor the two input signs cancel, leaving the sign of its drawn loading. An
        // item with input loading -0.5 beside an anchor of +1 that was drawn as -0.8 gets
        // (-1)(+1)(-1) = +1.
        const double sign = (in.cell[kLambCell][m] < 0.0 ? -1.0 : 1.0) * input_anchor_sign * anchor_sign;
        s += (x - mean[m]) / (sign * sd[m]);
        ++n;
      }
      if (n) e[o] = offset + unit * s / n;
    }
    // An occasion without measurements takes its neighbours' value.
    for (int o = 1; o < K; ++o)
      if (std::isnan(e[o])) e[o] = e[o - 1];
    // Only gaps before the first measured occasion are left for this pass: NaN, NaN, 2, NaN
    // becomes NaN, NaN, 2, 2 and then 2, 2, 2, 2. A subject without any usable measurement stays
    // NaN throughout.
    for (int o = K - 2; o >= 0; --o)
      if (std::isnan(e[o])) e[o] = e[o + 1];
    // Set after the gaps are filled, so that the input's first value does not spread to unmeasured
    // occasions.
    e[0] = occ[0];
    for (int o = 1; o < K; ++o) {
      const double noise = scale * 0.25 * unit * gsl_ran_gaussian(r, 1.0);
      // Still NaN means the subject had nothing to average, so the cell's own value is used,
      // without noise.
      if (!std::isnan(e[o])) e[o] += noise;
      else e[o] = occ[std::size_t(o) * d];
      // The occasion array gets the same value that anchors the path at this occasion's grid
      // point, so the two agree.
      occ[std::size_t(o) * d] = e[o];
    }
    // Between occasions, a Brownian bridge of the drawn diffusion on the straight line: a
    // straight line has no quadratic variation, and a first update of sigma2 given such paths
    // drew it near zero, from where a chain could settle in a far worse local mode (a latent
    // process that hardly moves, its variation taken by the error variances).
    for (int o = 0; o + 1 < K; ++o) {
      // The cell holds 0-based grid indices, stored with subjects running fastest. Neighbouring
      // intervals share a grid point, and the later one rewrites it with its own starting value,
      // the same one up to rounding.
      const int k0 = static_cast<int>(in.cell[24][i + std::size_t(o) * nsub]);
      const int k1 = static_cast<int>(in.cell[24][i + std::size_t(o + 1) * nsub]);
      // Steps are stored per subject, npt0 - 1 of them, entry k leading from grid point k to k +
      // 1. t below adds the same steps in the same order, so it reaches span at k1.
      double span = 0;
      for (int k = k0; k < k1; ++k) span += in.cell[2][std::size_t(i) * (npt0 - 1) + k];
      double t = 0, bridge = 0;
      for (int k = k0; k <= k1; ++k) {
        if (k > k0 && k < k1 && bridge_var > 0.0) {
          // B(t) given B(t_prev): mean B(t_prev) (span - t) / (span - t_prev), variance
          // sigma2 (t - t_prev) (span - t) / (span - t_prev).
          const double h = in.cell[2][std::size_t(i) * (npt0 - 1) + k - 1], rest = span - t + h;
          // Rounding or zero-length steps can leave no time to the end; the update would then
          // divide by zero or take the root of a negative number, so the bridge keeps its last
          // value.
          if (rest > 0.0 && span - t > 0.0) {
            // With span 1, steps of 0.25 and sigma2 0.4, the first inner point has mean 0 and
            // variance 0.4 * 0.25 * 0.75 / 1 = 0.075. The second has 0.5/0.75 = 2/3 of the first
            // value as its mean, and variance 0.4 * 0.25 * 0.5 / 0.75, about 0.067.
            bridge = bridge * (span - t) / rest + std::sqrt(bridge_var * h * (span - t) / rest) * gsl_ran_gaussian(r, 1.0);
          }
        }
        const double line = e[o] + (e[o + 1] - e[o]) * (span > 0.0 ? t / span : 0.0);
        // The two ends take the line alone, which pins the path to the occasion values.
        path[std::size_t(k) * d] = (k > k0 && k < k1) ? line + bridge : line;
        if (k < k1) t += in.cell[2][std::size_t(i) * (npt0 - 1) + k];
      }
    }
    v.path[i] = std::move(path);
    v.occasions[i] = std::move(occ);
  }
  return v;
}

// Copies the replaceable cells, overwrites them from v, checks the result, and only then points
// the view at the copies. The checks read the copies, so values left from the input must satisfy
// the constraints too.
void apply_start_values(const RunInputs& in, const CellView& data, const StartValues& v, const std::string& what,
                        StartedCells* out) {
  auto refuse = [&](const std::string& m) { fail("mrbridge:init:value", what + " " + m, kExitUsage); };
  out->view = data;
  out->owned.clear();
  // copy keeps pointers to the elements of owned. Without the reservation a growing vector would
  // move them and leave those pointers dangling.
  out->owned.reserve(std::size(kReplaced));
  std::map<int, std::vector<double>*> copy;
  for (int c : kReplaced) {
    const ArrayView& e = data.elems[c];
    out->owned.emplace_back(e.data, e.data + e.numel);
    copy[c] = &out->owned.back();
  }
  const auto slots = parameter_slots(in);
  for (const auto& p : v.params) {
    const Slot* s = nullptr;
    for (const auto& q : slots)
      if (q.first == p.first) s = &q.second;
    if (!s)
      refuse("unknown parameter '" + p.first + "': the parameters are named as summary names them (" + slots.front().first +
             " ... " + para_name(in.npara - 1) + ", " + mu_name(0) + ", " + lambda_item_name(0, 0, in.d) + ", " +
             sig_name(0) + ", ...)");
    // Stops the "nan" and "inf" that read_csv lets through; a NaN would otherwise slip past any
    // check written as a plain comparison.
    if (!std::isfinite(p.second)) refuse(p.first + " is " + num(p.second) + ": it must be a finite number");
    (*copy[s->cell])[s->at] = p.second;
  }
  // An empty source keeps the cell's values. Otherwise there must be exactly nsub rows of per
  // values each, laid end to end: with npt0 = 5 and d = 1 the second subject's path starts at
  // offset 5.
  auto rows = [&](const std::vector<std::vector<double>>& src, int cell, std::size_t per, const char* key,
                  const std::string& per_text) {
    if (src.empty()) return;
    if (src.size() != std::size_t(in.nsub))
      refuse("\"" + std::string(key) + "\" has " + std::to_string(src.size()) + " subject(s); the input has " +
             std::to_string(in.nsub));
    for (int i = 0; i < in.nsub; ++i) {
      if (src[i].size() != per)
        refuse("\"" + std::string(key) + "\" of subject " + std::to_string(i + 1) + " has " +
               std::to_string(src[i].size()) + " values; the input needs " + std::to_string(per) + " (" + per_text + ")");
      std::copy(src[i].begin(), src[i].end(), copy[cell]->begin() + std::ptrdiff_t(i * per));
    }
  };
  rows(v.path, kPathCell, std::size_t(in.npt0) * in.d, "path", "grid points x components");
  rows(v.occasions, kOccasionCell, std::size_t(in.maxocc) * in.d, "occasions", "occasion slots x components");

  // The block moves keep para inside their constraint sets: the start must lie there.
  const double* para = copy[kParaCell]->data();
  // Tests each constrained predictor for every subject, since covariates differ between subjects
  // and the same para can suit one and not another. NaN fails here as well.
  for (int i = 0; i < in.nsub; ++i)
    for (const drift::Constrained& q : drift::kConstrained) {
      const double eta = drift::predictor(para, in.cell[23] + std::size_t(i) * in.nX, q.component, q.predictor);
      if (!(eta >= 0.0)) {
        const int b = drift::group_start(q.component, q.predictor);
        refuse(para_name(b) + " ... " + para_name(b + drift::kGroupSize - 1) + " put subject " + std::to_string(i + 1) +
               "'s " + para_name(b).substr(0, para_name(b).find('.')) + " predictor at " + num(eta) +
               ", outside the constraint set: it must be at least 0");
      }
    }
  if (!(para[drift::kDiffusionIndex] >= 0.0))
    refuse(para_name(drift::kDiffusionIndex) + " is " + num(para[drift::kDiffusionIndex]) +
           ", outside the constraint set: it must be at least 0");
  // Strictly positive, unlike sigma2: an error variance of 0 is refused.
  for (int m = 0; m < in.ny; ++m)
    if (!((*copy[kSigCell])[m] > 0.0)) refuse(sig_name(m) + " is " + num((*copy[kSigCell])[m]) + ": it must be greater than 0");
  // Only the data pointers change; the sizes still hold because each copy has its cell's length.
  // The view now points into out->owned, so a copied StartedCells would still address the buffers
  // of the one it was copied from.
  for (int c : kReplaced) out->view.elems[c].data = copy[c]->data();
}

// The values come from data, which must therefore be the view that apply_start_values filled; v
// contributes only the provenance.
std::string start_values_json(const RunInputs& in, const CellView& data, const StartValues& v) {
  // The ordered JSON type keeps insertion order, so parameters appear in the order of
  // parameter_slots.
  json j = json::object();
  j["format"] = "mrbridge-init";
  put_bytes(j, "from", v.from);
  // read_start_file restores "from", seed and scale, so a start first drawn from the prior keeps
  // all three when its init.json is read and written again.
  if (v.from == "prior") {
    j["seed"] = v.seed;
    j["init_scale"] = v.init_scale;
  }
  json p = json::object();
  for (const auto& s : parameter_slots(in)) p[s.first] = data.elems[s.second.cell].data[s.second.at];
  j["parameters"] = p;
  auto rows = [&](int cell, std::size_t per) {
    json a = json::array();
    for (int i = 0; i < in.nsub; ++i) {
      const double* x = data.elems[cell].data + std::size_t(i) * per;
      a.push_back(std::vector<double>(x, x + per));
    }
    return a;
  };
  j["path"] = rows(kPathCell, std::size_t(in.npt0) * in.d);
  j["occasions"] = rows(kOccasionCell, std::size_t(in.maxocc) * in.d);
  return j.dump(1) + "\n";
}

}  // namespace mrb
