// The import: a long table's rows grouped by subject and sorted by time, the first-resolution
// grid, the measurements (missing ones as NaN), covariates and inputs, starting values inside
// the constraints and weakly informative priors, checked as a run would check them.
#include "mat/import.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <unordered_map>

#include "base/error.h"
#include "base/usage.h"
#include "driver/inputs.h"

namespace mrb {

namespace {

const char* const kCmd = "import";
// The layout is six groups of seven plus one last entry, 6 x 7 + 1 = 43. para_prior finds its
// place in it with k / 7 and k % 7, so the count and that arithmetic have to change together.
constexpr int kNpara = 43;
// The finest grid the import sets up, as simulate bounds it: all subjects' steps at the last
// resolution.
constexpr double kMostFinestSteps = 5e7;

UsageError bad(const std::string& m) { return UsageError(kCmd, m); }

// Fifteen significant digits keep 0.1 as "0.1", where seventeen would print 0.10000000000000001,
// and a whole 12.0 prints as "12". id_of builds subject ids with this too, so another format would
// change ids as well as messages.
std::string num_text(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.15g", v);
  return buf;
}

std::string quoted(const std::string& s) { return "'" + s + "'"; }

// A value read as a number: NaN when missing; text must be a whole decimal number (surrounding
// spaces allowed) that is finite.
double number_of(const LongTable& t, std::size_t c, std::size_t row, const std::string& role) {
  // The callers pass c as a position in the list of wanted columns, not in the user's table, and
  // role only serves the error text.
  const LongTableValue& v = t.values[c][row];
  if (v.kind == LongTableValue::Missing) return NAN;
  if (v.kind == LongTableValue::Number) {
    if (!std::isfinite(v.number))
      throw bad(t.row_text(row) + ", column " + quoted(t.columns[c]) + " (" + role + "): " + num_text(v.number) +
                " is not a finite number");
    return v.number;
  }
  const char* s = v.text.c_str();
  char* end = nullptr;
  // strtod sets errno on a range error but does not clear it on success, so a stale ERANGE from an
  // earlier call would refuse a good number.
  errno = 0;
  const double x = std::strtod(s, &end);
  while (end && *end && (*end == ' ' || *end == '\t' || *end == '\r')) ++end;
  // Four refusals in one test: nothing was parsed (empty or blank text), something other than
  // spaces follows the number ("12kg"), the text spelled an infinity or NaN, or the value is out
  // of a double's range.
  if (end == s || (end && *end) || !std::isfinite(x) || errno == ERANGE)
    throw bad(t.row_text(row) + ", column " + quoted(t.columns[c]) + " (" + role + "): " + quoted(v.text) +
              " is not a number (missing values are written NA, NaN or as an empty field)");
  return x;
}

// A subject's id as the table writes it: text as it stands, a stored number in its shortest form.
std::string id_of(const LongTable& t, std::size_t row) {
  // Column 0 is the subject because import_table asks for it first. A stored number 7 and the text
  // "7" give the same id and so fall into one subject.
  const LongTableValue& v = t.values[0][row];
  if (v.kind == LongTableValue::Missing)
    throw bad(t.row_text(row) + ": the subject id (column " + quoted(t.columns[0]) + ") is missing");
  return v.kind == LongTableValue::Text ? v.text : num_text(v.number);
}

// Checks only what can be judged without the table, so a wrong option is reported before any
// reading. Later code relies on it: items[0] exists, burn_in is below iterations, and inputs holds
// either no column or both.
void check_options(const ImportOptions& o) {
  if (o.table.empty()) throw bad("no table given");
  if (o.subject.empty()) throw bad("option --subject COL is required");
  if (o.time.empty()) throw bad("option --time COL is required");
  if (o.items.empty()) throw bad("option --items COL,COL,... is required (at least one item)");
  if (o.covariates.size() > kImportCovariateSlots)
    throw bad("--covariates names " + std::to_string(o.covariates.size()) + " columns; the model has " +
              std::to_string(kImportCovariateSlots) + " covariate slots");
  if (!o.inputs.empty() && o.inputs.size() != kImportInputs)
    throw bad("--inputs needs exactly 2 columns (the inputs of the two pulls), got " + std::to_string(o.inputs.size()));
  // A max_step of exactly 0 means that --steps sets the grid, so steps is checked only then. Any
  // other max_step, NaN included, has to pass the next test instead.
  if (o.max_step == 0.0 && (o.steps < 1 || o.steps > 10000)) throw bad("--steps needs a whole number from 1 to 10000");
  if (o.max_step != 0.0 && !(std::isfinite(o.max_step) && o.max_step > 0.0))
    throw bad("--max-step needs a positive number");
  if (!(std::isfinite(o.time_scale) && o.time_scale > 0.0)) throw bad("--time-scale needs a positive number");
  if (o.resolutions < 1 || o.resolutions > 12) throw bad("--resolutions needs a whole number from 1 to 12");
  if (o.iterations < 1) throw bad("--iterations needs a whole number of at least 1");
  if (o.burn_in < 0 || o.burn_in >= o.iterations)
    throw bad("--burn-in needs a whole number from 0 to iterations - 1 (" + std::to_string(o.iterations - 1) +
              "): at least one draw must be stored");
  // Held intercepts are items', each named once; the first item's is held anyway.
  for (std::size_t a = 0; a < o.fixed_intercepts.size(); ++a) {
    const std::string& c = o.fixed_intercepts[a];
    if (std::find(o.items.begin(), o.items.end(), c) == o.items.end())
      throw bad("--fixed-intercepts names " + quoted(c) + ", which is not one of the --items");
    if (c == o.items[0])
      throw bad("--fixed-intercepts names " + quoted(c) + ", the first item, whose intercept is fixed anyway");
    for (std::size_t b = 0; b < a; ++b)
      if (o.fixed_intercepts[b] == c) throw bad("--fixed-intercepts names " + quoted(c) + " twice");
  }
  // Every column has one role.
  std::vector<std::pair<std::string, std::string>> roles = {{o.subject, "--subject"}, {o.time, "--time"}};
  for (const auto& c : o.items) roles.push_back({c, "--items"});
  for (const auto& c : o.covariates) roles.push_back({c, "--covariates"});
  for (const auto& c : o.inputs) roles.push_back({c, "--inputs"});
  // Each name is compared with the ones before it, which also catches a column repeated within one
  // option. The message then gives the option once, and both options when they differ.
  for (std::size_t a = 0; a < roles.size(); ++a) {
    if (roles[a].first.empty()) throw bad(roles[a].second + " names an empty column");
    for (std::size_t b = 0; b < a; ++b)
      if (roles[a].first == roles[b].first)
        throw bad("column " + quoted(roles[a].first) + " is named twice (" + roles[b].second +
                  (roles[b].second == roles[a].second ? "" : " and " + roles[a].second) +
                  "); each column may have one role");
  }
}

// Latent values at the occasions where no item is observed: straight lines in time between
// the nearest occasions that have one, the nearest value beyond them, 0 when there is none.
void fill_gaps(const std::vector<double>& t, std::vector<double>& e) {
  // The observed positions are collected before anything is filled, so a filled value never serves
  // as an end point for another. The list is ascending, as the binary search below needs.
  std::vector<std::size_t> known;
  for (std::size_t v = 0; v < e.size(); ++v)
    if (!std::isnan(e[v])) known.push_back(v);
  if (known.empty()) {
    std::fill(e.begin(), e.end(), 0.0);
    return;
  }
  for (std::size_t v = 0; v < e.size(); ++v) {
    if (!std::isnan(e[v])) continue;
    // v itself is not in known, so this finds the first observed occasion after v, and the entry
    // before it is the last one ahead of v.
    auto after = std::upper_bound(known.begin(), known.end(), v);
    if (after == known.begin()) e[v] = e[known.front()];
    else if (after == known.end()) e[v] = e[known.back()];
    else {
      const std::size_t a = *(after - 1), b = *after;
      // With times 0, 1, 4 and values 2, missing, 10, the gap becomes 2 + 8 x 1 / 4 = 4. The
      // division is sound because import_table has already refused equal times within a subject.
      e[v] = e[a] + (e[b] - e[a]) * (t[v] - t[a]) / (t[b] - t[a]);
    }
  }
}

// Prior of para (npara x 3: mean, variance, type 1 = normal) on the standardised latent scale.
MatArray para_prior() {
  MatArray a(kNpara, 3);
  for (int k = 0; k < kNpara; ++k) {
    double mean = 0.0, var = 1.0;  // covariate coefficients
    // Each group of seven opens with its own parameter (k % 7 == 0), and the six entries after it
    // keep the covariate default. So the rates sit at 0 and 21, the targets at 7 and 28, the
    // exponents at 14 and 35, and the diffusion rate at 42.
    const int group = k / 7;
    if (k == 42) mean = 0.5, var = 1.0;  // diffusion rate
    else if (k % 7 == 0 && (group == 0 || group == 3)) mean = 0.5, var = 1.0;   // rates
    else if (k % 7 == 0 && (group == 1 || group == 4)) mean = 0.0, var = 4.0;   // targets
    else if (k % 7 == 0 && (group == 2 || group == 5)) mean = 0.5, var = 0.25;  // exponents
    a.at(k, 0) = mean;
    a.at(k, 1) = var;
    a.at(k, 2) = 1.0;
  }
  return a;
}


}  // namespace

Imported import_table(const ImportOptions& o) {
  check_options(o);
  // The order of this list fixes the column positions used everywhere below: subject 0, time 1,
  // then items, covariates and inputs from c_item, c_cov and c_in. Adding a column in the middle
  // means moving those offsets too.
  std::vector<std::string> wanted = {o.subject, o.time};
  wanted.insert(wanted.end(), o.items.begin(), o.items.end());
  wanted.insert(wanted.end(), o.covariates.begin(), o.covariates.end());
  wanted.insert(wanted.end(), o.inputs.begin(), o.inputs.end());
  const LongTable t = read_long_table(kCmd, o.table, wanted);
  const std::size_t ny = o.items.size(), nc = o.covariates.size(), nu = o.inputs.size();
  const std::size_t c_item = 2, c_cov = 2 + ny, c_in = 2 + ny + nc;

  Imported im;
  im.options = o;
  im.table_format = t.format;

  // Rows grouped by subject, in the order the subjects first appear.
  std::unordered_map<std::string, std::size_t> index;
  // Indexed by table row, as y and u are further down. A subject's rows list leads from its v-th
  // occasion to the row, so sorting moves row numbers only and the values stay put.
  std::vector<double> time(t.rows());
  for (std::size_t r = 0; r < t.rows(); ++r) {
    const std::string id = id_of(t, r);
    auto it = index.find(id);
    // The map holds a position in im.subjects rather than a pointer, since the vector may move its
    // elements as it grows.
    if (it == index.end()) {
      it = index.emplace(id, im.subjects.size()).first;
      im.subjects.push_back({id, {}, {}});
    }
    time[r] = number_of(t, 1, r, "time");
    // Refused before the sort below, because a NaN time breaks the ordering that std::stable_sort
    // requires of its comparison.
    if (std::isnan(time[r]))
      throw bad("subject " + quoted(id) + ", " + t.row_text(r) + ": the time (column " + quoted(o.time) + ") is missing");
    im.subjects[it->second].rows.push_back(r);
  }
  for (ImportedSubject& s : im.subjects) {
    // Ties keep their table order, so the message about two occasions at one time names the
    // earlier row first. After sorting, equal times are neighbours, and comparing each with the
    // one before it is enough.
    std::stable_sort(s.rows.begin(), s.rows.end(), [&](std::size_t a, std::size_t b) { return time[a] < time[b]; });
    for (std::size_t v = 0; v < s.rows.size(); ++v) {
      s.times.push_back(time[s.rows[v]]);
      if (v > 0 && s.times[v] == s.times[v - 1])
        throw bad("subject " + quoted(s.id) + " has two occasions at time " + num_text(s.times[v]) + " (" +
                  t.row_text(s.rows[v - 1]) + " and " + t.row_text(s.rows[v]) + "); each occasion needs its own time");
    }
  }
  const std::size_t nsub = im.subjects.size();
  std::size_t maxocc = 0;
  for (const ImportedSubject& s : im.subjects) maxocc = std::max(maxocc, s.rows.size());

  // Items: every value a number or missing; each item's spread and direction.
  std::vector<double> y(t.rows() * ny);
  for (std::size_t r = 0; r < t.rows(); ++r)
    for (std::size_t m = 0; m < ny; ++m) {
      // A missing value stays NaN in y, and the sums below skip it item by item, so a row with one
      // item missing still counts for the others.
      y[r * ny + m] = number_of(t, c_item + m, r, "item");
      if (std::isnan(y[r * ny + m])) ++im.missing;
    }
  im.item_mean.assign(ny, 0.0);
  im.item_sd.assign(ny, 0.0);
  im.item_sign.assign(ny, 1.0);
  for (std::size_t m = 0; m < ny; ++m) {
    double n = 0, sum = 0, ss = 0;
    for (std::size_t r = 0; r < t.rows(); ++r)
      if (!std::isnan(y[r * ny + m])) n += 1, sum += y[r * ny + m];
    // The spread divides by n - 1, so a single value would give 0 / 0. This also stops a table
    // without rows, which later code depends on: maxocc is at least 1 from here on.
    if (n < 2)
      throw bad("item " + quoted(o.items[m]) + " has " + (n == 0 ? "no observed value" : "one observed value") +
                "; an item needs at least two");
    const double mean = sum / n;
    for (std::size_t r = 0; r < t.rows(); ++r)
      if (!std::isnan(y[r * ny + m])) ss += (y[r * ny + m] - mean) * (y[r * ny + m] - mean);
    const double sd = std::sqrt(ss / (n - 1));
    if (!(sd > 0.0) || !std::isfinite(sd))
      throw bad("item " + quoted(o.items[m]) + " has the same value (" + num_text(mean) +
                ") wherever it is observed; an item needs some spread");
    im.item_mean[m] = mean;
    im.item_sd[m] = sd;
    // The first item keeps sign 1 and is the reference. Its mean is already stored when the later
    // items reach this point, so the loop has to start with it.
    if (m > 0) {  // direction against the first item, over the rows where both are observed
      double cross = 0;
      for (std::size_t r = 0; r < t.rows(); ++r)
        if (!std::isnan(y[r * ny + m]) && !std::isnan(y[r * ny]))
          cross += (y[r * ny + m] - mean) * (y[r * ny] - im.item_mean[0]);
      // Only the sign of the summed cross products counts. A sum of 0, as when the two items are
      // never observed in the same row, leaves the item pointing the same way as the first.
      im.item_sign[m] = cross < 0 ? -1.0 : 1.0;
    }
  }

  // Covariates: one value per subject.
  MatArray X(kImportCovariateSlots, nsub);
  for (std::size_t i = 0; i < nsub; ++i) {
    const ImportedSubject& s = im.subjects[i];
    for (std::size_t q = 0; q < nc; ++q) {
      // NaN stands for "not seen yet", and first remembers the row of the value found so the
      // message can name both rows. Missing cells are skipped, so one filled row per subject is
      // enough. The comparison is exact: 1 and 1.0001 count as a change.
      double value = NAN;
      std::size_t first = 0;
      for (std::size_t r : s.rows) {
        const double x = number_of(t, c_cov + q, r, "covariate");
        if (std::isnan(x)) continue;
        if (std::isnan(value)) value = x, first = r;
        else if (x != value)
          throw bad("covariate " + quoted(o.covariates[q]) + " changes within subject " + quoted(s.id) + ": " +
                    num_text(value) + " in " + t.row_text(first) + ", " + num_text(x) + " in " + t.row_text(r) +
                    "; a covariate holds one value per subject");
      }
      if (std::isnan(value))
        throw bad("subject " + quoted(s.id) + " has no value of covariate " + quoted(o.covariates[q]) + " in any row");
      X.at(q, i) = value;
    }
  }

  // The grid: each interval in `steps` equal steps, or in ceil(dt / max_step).
  std::vector<std::vector<int>> steps_of(nsub);
  std::vector<std::vector<double>> dt_of(nsub);
  double finest = 0.0;
  std::size_t npt0 = 1;
  for (std::size_t i = 0; i < nsub; ++i) {
    const ImportedSubject& s = im.subjects[i];
    // Counted in double so that a huge grid cannot overflow before the limits below have been
    // tested. It starts at 1 for the first occasion, and each interval adds its steps.
    double points = 1;
    for (std::size_t v = 0; v + 1 < s.times.size(); ++v) {
      // Checked again although the times differ: dividing by a very large time_scale can round the
      // interval to 0, and a very small one can make it infinite.
      const double h = (s.times[v + 1] - s.times[v]) / o.time_scale;
      if (!(h > 0.0) || !std::isfinite(h))
        throw bad("subject " + quoted(s.id) + ": the interval from " + t.row_text(s.rows[v]) + " to " +
                  t.row_text(s.rows[v + 1]) + " is " + num_text(h) + " after --time-scale; it must be a positive number");
      // With max_step 1, an interval of 2.5 gets ceil(2.5) = 3 steps of about 0.833, and one of
      // 0.2 gets a single step. Without max_step each interval has the same number of steps,
      // whatever its length.
      const double n = o.max_step > 0.0 ? std::max(1.0, std::ceil(h / o.max_step)) : double(o.steps);
      // Tested before the cast to int, which is undefined for a value outside int's range. An
      // infinite n from a tiny max_step is caught here too.
      if (n > 1e7)
        throw bad("subject " + quoted(s.id) + ": the interval from " + t.row_text(s.rows[v]) + " to " +
                  t.row_text(s.rows[v + 1]) + " would need " + num_text(n) + " steps of --max-step " +
                  num_text(o.max_step));
      steps_of[i].push_back(static_cast<int>(n));
      dt_of[i].push_back(h);
      points += n;
    }
    // Each further resolution doubles the steps. Two intervals of 4 steps at 3 resolutions add 8 x
    // 2^2 = 32 to the total, which runs over all subjects.
    finest += (points - 1) * std::ldexp(1.0, o.resolutions - 1);
    if (finest > kMostFinestSteps)
      throw bad("the finest grid would have more than " + num_text(kMostFinestSteps) +
                " steps in all (steps of every subject x 2^(resolutions-1)); use fewer --steps, a larger --max-step or "
                "fewer --resolutions");
    npt0 = std::max(npt0, static_cast<std::size_t>(points));
    im.grid_steps += static_cast<long long>(points - 1);
  }

  // Inputs: per occasion, held over the interval that starts there (default: both pulls on).
  std::vector<double> u(t.rows() * kImportInputs, 1.0);
  for (std::size_t i = 0; i < nsub && nu > 0; ++i) {
    const ImportedSubject& s = im.subjects[i];
    // Stops one short of the last occasion, as no interval starts there. That row's input cell is
    // not read, so it may be missing or even unreadable.
    for (std::size_t v = 0; v + 1 < s.rows.size(); ++v)
      for (std::size_t q = 0; q < nu; ++q) {
        const std::size_t r = s.rows[v];
        const double x = number_of(t, c_in + q, r, "input");
        if (std::isnan(x))
          throw bad("subject " + quoted(s.id) + ", " + t.row_text(r) + ": input " + quoted(o.inputs[q]) +
                    " is missing; an input is needed at every occasion but a subject's last");
        u[r * kImportInputs + q] = x;
      }
  }

  // Measurements and starting latent values at the occasions. The latent is standardised:
  // the first item's intercept and loading are held at its mean and standard deviation.
  const std::size_t nseg_max = npt0 - 1;
  MatArray Y0(npt0, nsub), dt(nseg_max, nsub), eta0(1, nsub * maxocc), yobs(ny, nsub * maxocc);
  MatArray nseg(nsub, 1), obsidx(nsub, maxocc), U(kImportInputs, nsub * nseg_max);
  for (std::size_t i = 0; i < nsub; ++i) {
    const ImportedSubject& s = im.subjects[i];
    const std::size_t K = s.rows.size();
    std::vector<double> e(K, NAN);
    for (std::size_t v = 0; v < K; ++v) {
      double sum = 0;
      int seen = 0;
      for (std::size_t m = 0; m < ny; ++m) {
        const double value = y[s.rows[v] * ny + m];
        // Subjects take blocks of maxocc columns, so occasion v of subject i is column i * maxocc
        // + v. Stored before the NaN test, so that a missing measurement reaches yobs as NaN.
        yobs.values[(i * maxocc + v) * ny + m] = value;
        if (std::isnan(value)) continue;
        // Dividing by the signed spread turns reversed items round before averaging. With mean 10,
        // sd 2 and sign -1, a value of 6 gives (6 - 10) / -2 = 2, and the starting loading of -2
        // takes it back: 10 - 2 x 2 = 6.
        sum += (value - im.item_mean[m]) / (im.item_sign[m] * im.item_sd[m]);
        ++seen;
      }
      if (seen) e[v] = sum / seen;
    }
    fill_gaps(s.times, e);
    nseg.values[i] = static_cast<double>(K - 1);
    // The zero-based grid point of the current occasion. With 4 steps per interval the occasions
    // of a subject lie at 0, 4 and 8, which is what obsidx records.
    std::size_t k0 = 0;
    for (std::size_t v = 0; v < K; ++v) {
      eta0.values[i * maxocc + v] = e[v];
      obsidx.at(i, v) = static_cast<double>(k0);
      if (v + 1 == K) break;
      const int n = steps_of[i][v];
      // Writes the interval's left end and the points inside it. The right end belongs to the next
      // interval, or to the line after the loop for the last occasion. From 0 to 2 in 4 steps this
      // gives 0, 0.5, 1 and 1.5.
      for (int k = 0; k < n; ++k) {
        Y0.at(k0 + k, i) = e[v] + (e[v + 1] - e[v]) * k / n;
        dt.at(k0 + k, i) = dt_of[i][v] / n;
        for (int q = 0; q < kImportInputs; ++q)
          U.values[(i * nseg_max + k0 + k) * kImportInputs + q] = u[s.rows[v] * kImportInputs + q];
      }
      k0 += n;
    }
    Y0.at(k0, i) = e[K - 1];
  }

  // The measurement model's start and prior, on each item's own scale.
  MatArray lamb(ny, 1), pattern(ny, 1), mu(ny, 1), mu_free(ny, 1), sig(ny, 1), sig_free(ny, 1);
  MatArray mu_prior(ny, 2), lam_mean(ny, 1), lam_var(ny, 1), sig_prior(ny, 2);
  for (std::size_t m = 0; m < ny; ++m) {
    const double var = im.item_sd[m] * im.item_sd[m];
    // Has to stay the same product that the latent values were divided by above, or the starting
    // latent path and the loadings would no longer fit each other.
    lamb.values[m] = im.item_sign[m] * im.item_sd[m];
    // 0 holds the first item's loading and 1 frees the others. With its intercept held as well,
    // the first item fixes the origin and unit of the latent scale.
    pattern.values[m] = m == 0 ? 0.0 : 1.0;
    mu.values[m] = im.item_mean[m];
    const bool held = m == 0 || std::find(o.fixed_intercepts.begin(), o.fixed_intercepts.end(), o.items[m]) !=
                                    o.fixed_intercepts.end();
    mu_free.values[m] = held ? 0.0 : 1.0;
    sig.values[m] = 0.5 * var;
    sig_free.values[m] = 1.0;
    mu_prior.at(m, 0) = im.item_mean[m];
    mu_prior.at(m, 1) = 10.0 * var;
    lam_mean.values[m] = lamb.values[m];
    lam_var.values[m] = 10.0;
    sig_prior.at(m, 0) = 2.0;
    sig_prior.at(m, 1) = 0.5 * var;
  }

  const MatArray prior = para_prior();
  std::vector<double> start(kNpara);
  // Relies on values being stored column by column: the first kNpara entries are column 0 of the
  // prior, its means. Each parameter therefore starts at its prior mean.
  for (int k = 0; k < kNpara; ++k) start[k] = prior.values[k];

  // These cells are known by position alone, as are those of im.data below, so entries cannot be
  // reordered or dropped. maxocc - 1 is the largest number of intervals a subject has.
  const double sc[16] = {double(o.iterations), double(o.burn_in), double(nsub), 1.0, double(maxocc - 1),
                         double(kNpara), 0.9, double(o.resolutions), double(ny), 1.0, 0.0, 0.0, 0.5, 1.0,
                         double(kImportCovariateSlots), double(kImportInputs)};
  for (double v : sc) im.scalars.push_back(MatArray::scalar(v));
  im.data.resize(26);
  im.data[0] = Y0;
  im.data[1] = MatArray::column(start);
  im.data[2] = dt;
  im.data[3] = MatArray::scalar(0.0);
  im.data[4] = MatArray::scalar(0.0);
  im.data[5] = MatArray(kNpara, 1);
  im.data[6] = prior;
  im.data[7] = MatArray(kNpara, 1);
  im.data[8] = MatArray::scalar(0.0);
  im.data[9] = lamb;
  im.data[10] = pattern;
  im.data[11] = mu;
  im.data[12] = mu_free;
  im.data[13] = sig;
  im.data[14] = sig_free;
  im.data[15] = yobs;
  im.data[16] = mu_prior;
  im.data[17] = lam_mean;
  im.data[18] = lam_var;
  im.data[19] = sig_prior;
  im.data[20] = eta0;
  im.data[21] = nseg;
  im.data[22] = MatArray::scalar(0.0);
  im.data[23] = X;
  im.data[24] = obsidx;
  im.data[25] = U;

  // The run's own checks: whatever they refuse, the file would refuse too.
  {
    CellView sv, dv;
    cell_view_of(im.scalars, &sv);
    cell_view_of(im.data, &dv);
    try {
      // Called only for what it throws, its result being dropped. An Error is turned into a usage
      // error of the import, so the user hears of it now and not when the run starts.
      read_inputs(sv, dv);
    } catch (const Error& e) {
      throw bad(std::string("the imported cells would not run: ") + e.what());
    }
  }
  return im;
}

std::string sidecar_path(const std::string& mat_path) {
  const std::string ext = ".mat";
  std::string base = mat_path;
  // Strictly longer, so a path that is only ".mat" keeps its name and gives ".mat.names.json".
  // Otherwise the ending is matched in any case: "runs/A.MAT" gives "runs/A.names.json", while
  // "a.mat.gz" keeps all of its name.
  if (base.size() > ext.size()) {
    std::string tail = base.substr(base.size() - ext.size());
    // The cast to unsigned char matters for bytes above 127, since std::tolower is undefined for
    // negative values other than EOF.
    for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (tail == ext) base.erase(base.size() - ext.size());
  }
  return base + ".names.json";
}

}  // namespace mrb
