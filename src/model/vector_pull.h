// One drift component's pull terms over a run of steps: step by step with pow, or on whole
// vectors with the exp and log of glibc's vector math library (libmvec), chosen by CPU feature.
//
// The vector form computes |D|^(2e) as exp(e * log(D*D)). It agrees with pow to about 1e-15
// relative (more where |e log D*D| is large), not bit for bit, so it is never the default: the
// standard run keeps pow. For a given kind of code (below) the result of every step depends only
// on that step's inputs, not on where the step falls in a vector (a short last vector repeats
// its last step in the unused lanes), so the same build on CPUs with the same features gives
// the same numbers.
#pragma once

#include <string>

#include "model/model.h"

namespace mrb {

// The code that computes the vector form on this CPU.
enum class VectorKind {
  Scalar,  // std::exp and std::log, one step at a time (no vector library in this build)
  Sse2,    // 2 lanes, libmvec _ZGVbN2v_exp / _ZGVbN2v_log
  Avx2,    // 4 lanes, libmvec _ZGVdN4v_exp / _ZGVdN4v_log (CPUs with AVX2 and FMA)
};

// The best kind this build and CPU support.
VectorKind best_vector_kind();
// "avx2x4", "sse2x2" or "scalar".
const char* vector_kind_name(VectorKind k);

// A description of the CPU for run records: the architecture, the features that decide the
// vector form's code (sse2 sse4.1 avx avx2 fma avx512f, those present) and the kind chosen, e.g.
// "x86_64 sse2 sse4.1 avx avx2 fma; vector pass avx2x4 (libmvec)". Results of the vector pass
// are reproducible between machines whose strings agree after "vector pass".
std::string cpu_features();
// The part of it before "; vector pass": the architecture and the features present.
std::string cpu_feature_list();

// The steps' inputs: state x[k * xs] and input u[k * us] for k = 0 ... n-1 (read); out[k]
// (n, written) the component's term pull_term(c, x, u).
struct PullSteps {
  const double* x = nullptr;
  long xs = 1;
  const double* u = nullptr;
  long us = 1;
  int n = 0;
  double* out = nullptr;
};

// pow, bit for bit as drift_at forms the term.
void pull_terms_scalar(const PullCoeffs& c, const PullSteps& s);
// The vector form with the given kind's code: exp(expo * log(D*D)), exactly 1 when expo == 0 or
// D*D == 1 (as pow gives for any D, also not-a-number, and for any exponent), times (rate*u)
// times sgn(D).
void pull_terms_vector(VectorKind kind, const PullCoeffs& c, const PullSteps& s);

// A component's term is its power |D|^(2e) times (rate*u) times sgn(D), and the power does not
// depend on the rate: the powers alone into s.out (u is not read), pow's or the vector form's
// of the given kind, and the terms from kept powers P[0 ... n-1] (read) into s.out. The terms
// from pull_powers_scalar's powers by pull_terms_from_powers are pull_terms_scalar's bit for
// bit, and those from pull_powers_vector's by pull_terms_from_powers_vector of the same kind
// are pull_terms_vector's (the same operations, so also a not-a-number keeps its sign).
void pull_powers_scalar(const PullCoeffs& c, const PullSteps& s);
void pull_powers_vector(VectorKind kind, const PullCoeffs& c, const PullSteps& s);
void pull_terms_from_powers(const PullCoeffs& c, const PullSteps& s, const double* P);
void pull_terms_from_powers_vector(VectorKind kind, const PullCoeffs& c, const PullSteps& s,
                                   const double* P);

// Steps that each have their own coefficients (one step of several subjects, say): term k is
// pull_term(c[k], x[k], u[k]) in the vector form of the given kind, bit for bit the term that
// pull_terms_vector gives for that step alone with the coefficients c[k]. c, x, u: n each (read);
// out: n (written).
struct PullLanes {
  const PullCoeffs* c = nullptr;
  const double* x = nullptr;
  const double* u = nullptr;
  int n = 0;
  double* out = nullptr;
};
void pull_lanes_vector(VectorKind kind, const PullLanes& s);

}  // namespace mrb
