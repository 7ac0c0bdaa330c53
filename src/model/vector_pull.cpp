// One drift component's pull terms over a run of steps: pow step by step, or exp/log of glibc's
// vector math library (libmvec) on whole vectors, the code chosen by the CPU's features.
#include "model/vector_pull.h"

#include <cmath>

#include "model/drift.h"

#if defined(MRBRIDGE_HAVE_LIBMVEC) && defined(__x86_64__)
#define MRB_VECTOR_X86 1
#include <immintrin.h>
#else
#define MRB_VECTOR_X86 0
#endif

#if MRB_VECTOR_X86
// The vector variants of exp and log in libmvec, by their vector-ABI names.
extern "C" {
__m128d _ZGVbN2v_exp(__m128d);
__m128d _ZGVbN2v_log(__m128d);
}
// The AVX2 code is compiled for that target function by function (GCC and clang alike), so the
// rest of the file, and the library, run on any x86-64.
#define MRB_AVX2 __attribute__((target("avx2,fma")))
extern "C" {
MRB_AVX2 __m256d _ZGVdN4v_exp(__m256d);
MRB_AVX2 __m256d _ZGVdN4v_log(__m256d);
}
#endif

namespace mrb {

void pull_terms_scalar(const PullCoeffs& c, const PullSteps& s) {
  for (int k = 0; k < s.n; ++k) s.out[k] = pull_term(c, s.x[k * s.xs], s.u[k * s.us]);
}

namespace {

// What a kernel computes: the terms, the powers |D|^(2e) alone, or the terms from the powers
// Pin[0 ... n-1] computed before (by the same kernel), with the same operations as the terms.
enum Mode { kTerms, kPowers, kFromPowers };

// Every kernel below forms a step's term with the drift's own pieces (model/drift.h): D from
// drift::distance, the power exp(expo * log(drift::squared(D))) made exactly 1 where expo == 0
// or D*D == 1 (drift::power_exp_log), and the term by drift::term_from_power with the sign of D.
// The SIMD kernels run the same pieces on whole vectors, with libmvec's exp and log, and form
// the sign from lane masks as drift::sign does.

// The vector form one step at a time, with the C library's exp and log.
template <Mode kMode>
void pull_terms_exp_log(const PullCoeffs& c, const PullSteps& s, const double* Pin) {
  for (int k = 0; k < s.n; ++k) {
    const double D = drift::distance(c.target, s.x[k * s.xs]);
    const double P = kMode == kFromPowers ? Pin[k] : drift::power_exp_log(D, c.expo);
    s.out[k] =
        kMode == kPowers ? P : drift::term_from_power(P, c.rate, s.u[k * s.us], drift::sign(D));
  }
}

#if MRB_VECTOR_X86

template <Mode kMode>
void pull_terms_sse2(const PullCoeffs& c, const PullSteps& s, const double* Pin) {
  const __m128d target = _mm_set1_pd(c.target), expo = _mm_set1_pd(c.expo),
                rate = _mm_set1_pd(c.rate), one = _mm_set1_pd(1.0), minus_one = _mm_set1_pd(-1.0),
                zero = _mm_setzero_pd();
  const __m128d all = _mm_castsi128_pd(_mm_set1_epi32(-1));
  const bool expo_zero = c.expo == 0.0;
  const double* x = s.x;
  const double* u = s.u;
  const long xs = s.xs, us = s.us;
  for (int k = 0; k < s.n; k += 2) {
    // Lanes past the last step repeat it.
    const long k1 = k + 1 < s.n ? k + 1 : k;
    const __m128d X = _mm_set_pd(x[k1 * xs], x[k * xs]);
    const __m128d Uv = _mm_set_pd(u[k1 * us], u[k * us]);
    __m128d D, P;
    drift::distance(target, X, D);
    if (kMode == kFromPowers) {
      P = _mm_set_pd(Pin[k1], Pin[k]);
    } else {
      __m128d D2;
      drift::squared(D, D2);
      P = _ZGVbN2v_exp(_mm_mul_pd(expo, _ZGVbN2v_log(D2)));
      const __m128d unit = expo_zero ? all : _mm_cmpeq_pd(D2, one);
      P = _mm_or_pd(_mm_and_pd(unit, one), _mm_andnot_pd(unit, P));
    }
    const __m128d sg = _mm_or_pd(_mm_and_pd(_mm_cmpgt_pd(D, zero), one),
                                 _mm_and_pd(_mm_cmplt_pd(D, zero), minus_one));
    __m128d T = P;
    if (kMode != kPowers) drift::term_from_power(P, rate, Uv, sg, T);
    if (k1 > k)
      _mm_storeu_pd(s.out + k, T);
    else
      _mm_store_sd(s.out + k, T);
  }
}

// Only elementwise multiplications, subtractions and comparisons besides exp and log, so the
// target's fused multiply-add is never used (contraction is off in ISO C++ mode).
struct Avx2Consts {
  __m256d target, expo, rate, one, minus_one, zero, all;
  bool expo_zero;
};

template <Mode kMode>
MRB_AVX2 inline __m256d avx2_terms(const Avx2Consts& q, __m256d X, __m256d Uv, __m256d Pin) {
  __m256d D;
  drift::distance(q.target, X, D);
  __m256d P = Pin;
  if (kMode != kFromPowers) {
    __m256d D2;
    drift::squared(D, D2);
    P = _ZGVdN4v_exp(_mm256_mul_pd(q.expo, _ZGVdN4v_log(D2)));
    const __m256d unit = q.expo_zero ? q.all : _mm256_cmp_pd(D2, q.one, _CMP_EQ_OQ);
    P = _mm256_blendv_pd(P, q.one, unit);
  }
  if (kMode == kPowers) return P;
  const __m256d sg = _mm256_or_pd(_mm256_and_pd(_mm256_cmp_pd(D, q.zero, _CMP_GT_OQ), q.one),
                                  _mm256_and_pd(_mm256_cmp_pd(D, q.zero, _CMP_LT_OQ), q.minus_one));
  __m256d T;
  drift::term_from_power(P, q.rate, Uv, sg, T);
  return T;
}

template <Mode kMode>
MRB_AVX2 void pull_terms_avx2(const PullCoeffs& c, const PullSteps& s, const double* Pin) {
  Avx2Consts q;
  q.target = _mm256_set1_pd(c.target);
  q.expo = _mm256_set1_pd(c.expo);
  q.rate = _mm256_set1_pd(c.rate);
  q.one = _mm256_set1_pd(1.0);
  q.minus_one = _mm256_set1_pd(-1.0);
  q.zero = _mm256_setzero_pd();
  q.all = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
  q.expo_zero = c.expo == 0.0;
  const double* x = s.x;
  const double* u = s.u;
  const long xs = s.xs, us = s.us;
  int k = 0;
  for (; k + 4 <= s.n; k += 4) {
    const double* xk = x + k * xs;
    const double* uk = u + k * us;
    const __m256d X = xs == 1 ? _mm256_loadu_pd(xk) : _mm256_set_pd(xk[3 * xs], xk[2 * xs], xk[xs], xk[0]);
    const __m256d Uv = _mm256_set_pd(uk[3 * us], uk[2 * us], uk[us], uk[0]);
    const __m256d Pk = kMode == kFromPowers ? _mm256_loadu_pd(Pin + k) : q.zero;
    _mm256_storeu_pd(s.out + k, avx2_terms<kMode>(q, X, Uv, Pk));
  }
  if (k < s.n) {
    // The last steps, the unused lanes repeating the last one.
    alignas(32) double xb[4], ub[4], pb[4], tb[4];
    const int m = s.n - k;
    for (int l = 0; l < 4; ++l) {
      const long at = k + (l < m ? l : m - 1);
      xb[l] = x[at * xs];
      ub[l] = u[at * us];
      pb[l] = kMode == kFromPowers ? Pin[at] : 0.0;
    }
    _mm256_store_pd(tb, avx2_terms<kMode>(q, _mm256_load_pd(xb), _mm256_load_pd(ub), _mm256_load_pd(pb)));
    for (int l = 0; l < m; ++l) s.out[k + l] = tb[l];
  }
}

// Steps with coefficients of their own, four lanes at a time (the last vector repeats its last
// step): the operations of avx2_terms, with the exponent's guard lane by lane.
MRB_AVX2 void pull_lanes_avx2(const PullLanes& s) {
  const __m256d one = _mm256_set1_pd(1.0), minus_one = _mm256_set1_pd(-1.0),
                zero = _mm256_setzero_pd();
  for (int k = 0; k < s.n; k += 4) {
    alignas(32) double tg[4], ex[4], rt[4], xb[4], ub[4], tb[4];
    const int m = s.n - k < 4 ? s.n - k : 4;
    for (int l = 0; l < 4; ++l) {
      const int at = k + (l < m ? l : m - 1);
      tg[l] = s.c[at].target;
      ex[l] = s.c[at].expo;
      rt[l] = s.c[at].rate;
      xb[l] = s.x[at];
      ub[l] = s.u[at];
    }
    const __m256d expo = _mm256_load_pd(ex);
    __m256d D, D2;
    drift::distance(_mm256_load_pd(tg), _mm256_load_pd(xb), D);
    drift::squared(D, D2);
    __m256d P = _ZGVdN4v_exp(_mm256_mul_pd(expo, _ZGVdN4v_log(D2)));
    const __m256d unit = _mm256_or_pd(_mm256_cmp_pd(expo, zero, _CMP_EQ_OQ), _mm256_cmp_pd(D2, one, _CMP_EQ_OQ));
    P = _mm256_blendv_pd(P, one, unit);
    const __m256d sg = _mm256_or_pd(_mm256_and_pd(_mm256_cmp_pd(D, zero, _CMP_GT_OQ), one),
                                    _mm256_and_pd(_mm256_cmp_pd(D, zero, _CMP_LT_OQ), minus_one));
    __m256d T;
    drift::term_from_power(P, _mm256_load_pd(rt), _mm256_load_pd(ub), sg, T);
    _mm256_store_pd(tb, T);
    for (int l = 0; l < m; ++l) s.out[k + l] = tb[l];
  }
}

// The same two lanes at a time: the operations of pull_terms_sse2.
void pull_lanes_sse2(const PullLanes& s) {
  const __m128d one = _mm_set1_pd(1.0), minus_one = _mm_set1_pd(-1.0), zero = _mm_setzero_pd();
  for (int k = 0; k < s.n; k += 2) {
    const int k1 = k + 1 < s.n ? k + 1 : k;
    const __m128d expo = _mm_set_pd(s.c[k1].expo, s.c[k].expo);
    __m128d D, D2;
    drift::distance(_mm_set_pd(s.c[k1].target, s.c[k].target), _mm_set_pd(s.x[k1], s.x[k]), D);
    drift::squared(D, D2);
    __m128d P = _ZGVbN2v_exp(_mm_mul_pd(expo, _ZGVbN2v_log(D2)));
    const __m128d unit = _mm_or_pd(_mm_cmpeq_pd(expo, zero), _mm_cmpeq_pd(D2, one));
    P = _mm_or_pd(_mm_and_pd(unit, one), _mm_andnot_pd(unit, P));
    const __m128d sg = _mm_or_pd(_mm_and_pd(_mm_cmpgt_pd(D, zero), one),
                                 _mm_and_pd(_mm_cmplt_pd(D, zero), minus_one));
    __m128d T;
    drift::term_from_power(P, _mm_set_pd(s.c[k1].rate, s.c[k].rate), _mm_set_pd(s.u[k1], s.u[k]), sg, T);
    if (k1 > k)
      _mm_storeu_pd(s.out + k, T);
    else
      _mm_store_sd(s.out + k, T);
  }
}

#endif  // MRB_VECTOR_X86

}  // namespace

VectorKind best_vector_kind() {
#if MRB_VECTOR_X86
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return VectorKind::Avx2;
  return VectorKind::Sse2;
#else
  return VectorKind::Scalar;
#endif
}

const char* vector_kind_name(VectorKind k) {
  switch (k) {
    case VectorKind::Avx2:
      return "avx2x4";
    case VectorKind::Sse2:
      return "sse2x2";
    case VectorKind::Scalar:
      break;
  }
  return "scalar";
}

std::string cpu_feature_list() {
  std::string s;
#if defined(__x86_64__)
  s = "x86_64";
  __builtin_cpu_init();
  if (__builtin_cpu_supports("sse2")) s += " sse2";
  if (__builtin_cpu_supports("sse4.1")) s += " sse4.1";
  if (__builtin_cpu_supports("avx")) s += " avx";
  if (__builtin_cpu_supports("avx2")) s += " avx2";
  if (__builtin_cpu_supports("fma")) s += " fma";
  if (__builtin_cpu_supports("avx512f")) s += " avx512f";
#elif defined(__aarch64__)
  s = "aarch64";
#else
  s = "other";
#endif
  return s;
}

std::string cpu_features() {
  std::string s = cpu_feature_list();
  const VectorKind k = best_vector_kind();
  s += "; vector pass ";
  s += vector_kind_name(k);
  s += k == VectorKind::Scalar ? " (C library)" : " (libmvec)";
  return s;
}

void pull_terms_vector(VectorKind kind, const PullCoeffs& c, const PullSteps& s) {
#if MRB_VECTOR_X86
  if (kind == VectorKind::Avx2) return pull_terms_avx2<kTerms>(c, s, nullptr);
  if (kind == VectorKind::Sse2) return pull_terms_sse2<kTerms>(c, s, nullptr);
#endif
  (void)kind;
  pull_terms_exp_log<kTerms>(c, s, nullptr);
}

void pull_powers_scalar(const PullCoeffs& c, const PullSteps& s) {
  for (int k = 0; k < s.n; ++k)
    s.out[k] = drift::power(drift::distance(c.target, s.x[k * s.xs]), c.expo);
}

void pull_powers_vector(VectorKind kind, const PullCoeffs& c, const PullSteps& s) {
#if MRB_VECTOR_X86
  if (kind == VectorKind::Avx2) return pull_terms_avx2<kPowers>(c, s, nullptr);
  if (kind == VectorKind::Sse2) return pull_terms_sse2<kPowers>(c, s, nullptr);
#endif
  (void)kind;
  pull_terms_exp_log<kPowers>(c, s, nullptr);
}

void pull_terms_from_powers_vector(VectorKind kind, const PullCoeffs& c, const PullSteps& s,
                                   const double* P) {
#if MRB_VECTOR_X86
  if (kind == VectorKind::Avx2) return pull_terms_avx2<kFromPowers>(c, s, P);
  if (kind == VectorKind::Sse2) return pull_terms_sse2<kFromPowers>(c, s, P);
#endif
  (void)kind;
  pull_terms_exp_log<kFromPowers>(c, s, P);
}

void pull_terms_from_powers(const PullCoeffs& c, const PullSteps& s, const double* P) {
  for (int k = 0; k < s.n; ++k) {
    const double D = drift::distance(c.target, s.x[k * s.xs]);
    s.out[k] = drift::term_from_power(P[k], c.rate, s.u[k * s.us], drift::sign(D));
  }
}

void pull_lanes_vector(VectorKind kind, const PullLanes& s) {
#if MRB_VECTOR_X86
  if (kind == VectorKind::Avx2) return pull_lanes_avx2(s);
  if (kind == VectorKind::Sse2) return pull_lanes_sse2(s);
#endif
  (void)kind;
  for (int k = 0; k < s.n; ++k) {
    const PullCoeffs& c = s.c[k];
    const double D = drift::distance(c.target, s.x[k]);
    s.out[k] = drift::term_from_power(drift::power_exp_log(D, c.expo), c.rate, s.u[k], drift::sign(D));
  }
}

}  // namespace mrb
