// Hand-made run directories in the run's output formats, for the summary and report tests.
#pragma once

#include <gsl/gsl_randist.h>
#include <gsl/gsl_rng.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "posterior/chains_record.h"

namespace mrbt {

inline void write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// One chain's output files for resolutions 0 ... nres-1, as the run prints them:
// para column 0 independent N(0,1) draws; column 1 fixed at 0.5; column 2 N(shift, 1); columns
// 3 ... npara-1 independent; mu (3 items, item 0 fixed), one free loading, SIG (3 items).
struct ChainFiles {
  int nres = 2, nsave = 400, npara = 43;
  double shift = 0.0;
  long cycles = 500, cross = 120;  // per resolution (cross only from resolution 1)
  bool console = true;
  int path_values = 0;  // values per path-store file; 0: no path store
  void make(const std::string& dir, unsigned long seed) const {
    mkdir(dir.c_str(), 0755);
    gsl_rng* g = gsl_rng_alloc(gsl_rng_mt19937);
    gsl_rng_set(g, seed);
    std::string acc_cr, acc_bl, tmpp, log;
    char buf[64];
    for (int r = 0; r < nres; ++r) {
      std::string para, mu, lamb, sig;
      for (int s = 0; s < nsave; ++s) {
        for (int p = 0; p < npara; ++p) {
          double v = p == 1 ? 0.5 : gsl_ran_gaussian(g, 1.0) + (p == 2 ? shift : 0.0);
          std::snprintf(buf, sizeof buf, "%8.5f ", v);
          para += buf;
        }
        para += "\n";
        for (int m = 0; m < 3; ++m) {
          std::snprintf(buf, sizeof buf, "%8.3f ", m == 0 ? 1.0 : 2.0 + gsl_ran_gaussian(g, 0.5));
          mu += buf;
          std::snprintf(buf, sizeof buf, "%8.3f ", 1.0 + gsl_ran_flat(g, 0.0, 1.0));
          sig += buf;
        }
        std::snprintf(buf, sizeof buf, "%8.3f ", 0.8 + gsl_ran_gaussian(g, 0.1));
        lamb += std::string(buf) + "\n";
        mu += "\n";
        sig += "\n";
      }
      const std::string n = std::to_string(r);
      write(dir + "/Epara" + n + ".txt", para);
      write(dir + "/Emu" + n + ".txt", mu);
      write(dir + "/ELamb" + n + ".txt", lamb);
      write(dir + "/ESIG" + n + ".txt", sig);
      write(dir + "/ACCy" + n + ".txt", "0 \n4 \n9 \n0 \n");
      if (path_values > 0) {
        mkdir((dir + "/EY").c_str(), 0755);
        for (int s = 0; s < nsave; ++s) {
          std::string line;
          for (int k = 0; k < path_values; ++k) {
            std::snprintf(buf, sizeof buf, "%f ", 0.01 * k + gsl_ran_gaussian(g, 0.2));
            line += buf;
          }
          write(dir + "/EY/EY_" + n + "_" + std::to_string(s) + ".txt", line);
        }
      }
      // Reports during the resolution, then the final one (the last line of r counts).
      acc_cr += "NR=" + n + ", ACC=1\nNR=" + n + ", ACC=" + std::to_string(r == 0 ? 0 : 30) + "\n";
      acc_bl += "NR=" + n + ", ACC=1, 1, 1, 1, 1, 1, 1\nNR=" + n + ", ACC=100, 200, 300, 400, 500, 600, 700\n";
      for (long c = 0; c < cycles; ++c) log += "1\nParameters:\n0.1 0.2 \nAccept\nReject\n";
      if (r > 0)
        for (long c = 0; c < cross; ++c) {
          log += "CR ration:0.500000, cut: 0.250000\n";
          tmpp += "1.0,2.0, 3.0,4.0, 5.0,6.0, 7.0, 8.0, 9.0, 10.0\n";
        }
      log += "Resolution " + n + " finished!!\n";
    }
    write(dir + "/ACC_CR.txt", acc_cr);
    write(dir + "/ACC_bet_mh.txt", acc_bl);
    write(dir + "/tmpp.txt", tmpp);
    if (console) write(dir + "/console.log", log);
    gsl_rng_free(g);
  }
};

inline mrb::ChainsRecord record(int chains, const std::vector<std::string>& status) {
  mrb::ChainsRecord rec;
  rec.version = "test";
  rec.seed = 5;
  for (int k = 1; k <= chains; ++k) {
    mrb::ChainRecord c;
    c.index = k;
    c.dir = "chain-" + std::to_string(k);
    c.seed = mrb::chain_seed(5, k);
    c.status = status[static_cast<std::size_t>(k - 1)];
    c.exit_code = c.status == "ok" ? 0 : 3;
    c.message = c.status == "ok" ? "" : "mrbridge: error (x): broken";
    c.resolution_seconds = {2.0, 4.0};
    rec.chains.push_back(c);
  }
  return rec;
}

}  // namespace mrbt

namespace mrbt {

// A run record run.json of a run directory in the shared schema: the given status, two
// resolutions of which the second has iterations_done of 300, block counts that differ from the
// console log's (so a reader that scrapes the log is caught), cross-resolution counts.
inline void write_run_record(const std::string& dir, const std::string& status, long iterations_done,
                             const std::string& input = "") {
  std::string blocks;
  const char* names[] = {"rate1", "target1", "exponent1", "rate2", "target2", "exponent2", "sigma2+targets"};
  for (int k = 0; k < 7; ++k)
    blocks += std::string(k ? ", " : "") + "{\"name\": \"" + names[k] + "\", \"attempts\": 1500, \"accepted\": " +
              std::to_string(300 + 10 * k) + "}";
  auto res = [&](int index, long done, long cr_tests, long cr_acc) {
    return "{\"index\": " + std::to_string(index) + ", \"iterations_done\": " + std::to_string(done) +
           ", \"passes\": 1500, \"blocks\": [" + blocks + "], \"path_tests\": 12345, \"path_accepted\": 6789, " +
           "\"cr_tests\": " + std::to_string(cr_tests) + ", \"cr_accepted\": " + std::to_string(cr_acc) +
           ", \"seconds\": 1.5, \"future_key\": [1, 2]}";
  };
  const bool ended = status != "running";
  write(dir + "/run.json",
        "{\n  \"format\": \"mrbridge-run-record\", \"version\": 1, \"status\": \"" + status + "\",\n" +
            "  \"exit_status\": " + (ended ? std::string(status == "finished" ? "0" : "3") : std::string("null")) +
            ", \"message\": \"" + (status == "failed" ? "out of memory" : "") + "\", \"host\": \"runner\",\n" +
            "  \"mrbridge_version\": \"0.1.0\", \"input\": {\"path\": \"" + input + "\", \"sha256\": \"\"},\n" +
            "  \"seed\": 77, \"gsl_rng\": \"mt19937\", \"options\": {\"threads\": 1},\n" +
            "  \"niter\": 300, \"nburn\": 150, \"nres\": 2, \"nsub\": 7, \"npara\": 43,\n" +
            "  \"started\": \"2026-12-22T07:00:00Z\", \"updated\": \"2026-12-22T07:00:05Z\",\n" +
            "  \"last\": {\"resolution\": 1, \"iteration\": " + std::to_string(iterations_done) + "},\n" +
            "  \"resolutions\": [" + res(0, 300, 0, 0) + ",\n    " + res(1, iterations_done, 40, 11) + "]\n}\n");
}

// adapt<r>.txt of one efficient-sampler chain: twelve moves, 1000 attempts each; rate1 accepts
// acc_rate1 with scale scale_rate1 (named `first`), the others 300 with scale 1.5; the last line
// is scale_line (the scale move, e.g. "scale 0 0 0.01 0" when not available).
// path_updates > 0 writes the path_updates_per_cycle line (files of older builds have none).
inline void write_adapt(const std::string& chain_dir, int r, int frozen_at, long acc_rate1, double scale_rate1,
                        const std::string& scale_line, const std::string& first = "rate1", int path_updates = 0) {
  std::string t = "sampler efficient\nresolution " + std::to_string(r) + "\niterations 300 of 300\nburn_in 100\nfrozen_at " +
                  std::to_string(frozen_at) + "\n";
  if (path_updates > 0) t += "path_updates_per_cycle " + std::to_string(path_updates) + "\n";
  t += "move attempts accepted scale available\n";
  t += first + " 1000 " + std::to_string(acc_rate1) + " " + std::to_string(scale_rate1) + " 1\n";
  const char* names[] = {"target1", "exponent1", "rate2", "target2", "exponent2", "sigma2+targets",
                         "intercepts+sigma2", "sigma2+path", "intercepts+path", "shift"};
  for (const char* n : names) t += std::string(n) + " 1000 300 1.5 1\n";
  t += scale_line + "\nfactor rate1 7 0.1 0 0.1\n";
  write(chain_dir + "/adapt" + std::to_string(r) + ".txt", t);
}

}  // namespace mrbt
