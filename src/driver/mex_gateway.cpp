// mexFunction: the plug-in's entry point for MATLAB and GNU Octave.
//
// The run happens inside run_call, which catches every failure and restores the process state;
// only after it has returned, with none of the run's objects alive, is a failure handed to the
// host's error, which does not return.
#include "mex.h"

#include <cstdio>
#include <exception>
#include <new>
#include <string>

#include "driver/host.h"
#include "driver/host_mex.h"
#include "driver/inputs.h"
#include "driver/run.h"
#include "numeric/seed.h"

namespace {

// The last call's failure, outside every stack frame of the run.
char g_fail_id[128];
char g_fail_msg[4096];

void keep_failure(const char* id, const char* msg) {
  std::snprintf(g_fail_id, sizeof g_fail_id, "%s", id && *id ? id : "mrbridge:error");
  std::snprintf(g_fail_msg, sizeof g_fail_msg, "%s", msg);
}

// How the run sees one element of a cell array. An element never assigned reads as [].
mrb::ArrayView view_of(const mxArray* a) {
  mrb::ArrayView v;
  if (a == nullptr) {
    v.kind = mrb::ArrayView::RealDouble;
    v.class_name = "double";
    return v;
  }
  v.class_name = mxGetClassName(a);
  v.numel = mxGetNumberOfElements(a);
  v.rows = mxGetM(a);
  v.cols = mxGetN(a);
  if (mxIsSparse(a)) {
    v.kind = mrb::ArrayView::Other;  // only the non-zeros are stored: not a flat array
    v.class_name = "sparse " + v.class_name;
  } else if (mxIsComplex(a)) {
    v.kind = mrb::ArrayView::Complex;
  } else if (mxIsDouble(a)) {
    v.kind = mrb::ArrayView::RealDouble;
    v.data = v.numel ? mxGetPr(a) : nullptr;
  } else if (mxIsNumeric(a) || mxIsLogical(a)) {
    // A logical scalar reads as 0 or 1, as the host's scalar read gives (and as the runner's
    // .mat reader sees it); as a data array it is still refused, not being double.
    v.kind = mrb::ArrayView::OtherNumeric;
  } else {
    v.kind = mrb::ArrayView::Other;
  }
  if ((v.kind == mrb::ArrayView::RealDouble || v.kind == mrb::ArrayView::OtherNumeric) && v.numel >= 1)
    v.scalar = mxGetScalar(a);
  return v;
}

mrb::CellView cells_of(const mxArray* a) {
  mrb::CellView c;
  c.class_name = mxGetClassName(a);
  c.is_cell = mxIsCell(a);
  if (!c.is_cell) return c;
  std::size_t n = mxGetNumberOfElements(a);
  c.elems.reserve(n);
  for (std::size_t i = 0; i < n; ++i) c.elems.push_back(view_of(mxGetCell(a, i)));
  return c;
}

// One analysis on the MEX host. Returns false after keeping the failure for the host's error.
bool run_call(const mxArray* scalars, const mxArray* data) noexcept {
  mrb::Host saved = mrb::set_host(mrb::mex_host());
  bool ok = false;
  try {
    mrb::CellView s = cells_of(scalars), d = cells_of(data);
    mrb::mrbridge_run(s, d);
    ok = true;
  } catch (const mrb::Error& e) {
    keep_failure(e.id().c_str(), e.what());
  } catch (const std::bad_alloc&) {
    keep_failure("mrbridge:alloc", "out of memory");
  } catch (const std::exception& e) {
    keep_failure("mrbridge:internal", e.what());
  } catch (...) {
    keep_failure("mrbridge:internal", "the run ended on an unexpected failure in the host");
  }
  if (!ok) {
    // The GSL generator of a failed run goes; a first call whose seed never arrived stays a first
    // call, since the seeding marks the state seeded only after the host's draw.
    mrb::release_generators();
  }
  mrb::set_host(saved);
  return ok;
}

}  // namespace

void mexFunction(int, mxArray*[], int nrhs, const mxArray* prhs[]) {
  if (nrhs < 2)
    mexErrMsgIdAndTxt("mrbridge:input:missing",
                      "two inputs are needed, mrbridge(scalars, data): a cell array of 16 run scalars "
                      "and a cell array of 26 data arrays; got %d input%s",
                      nrhs, nrhs == 1 ? "" : "s");
  if (!run_call(prhs[0], prhs[1])) mexErrMsgIdAndTxt(g_fail_id, "%s", g_fail_msg);
}
