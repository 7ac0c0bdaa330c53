// A stand-in for the particle filter's estimate of the log-likelihood matrix, until it is
// merged: `mrbridge loo` can then only reuse existing log-likelihood files.
#include "base/error.h"
#include "posterior/log_lik.h"

namespace mrb {

LogLikMatrix estimate_log_likelihood(const LogLikOptions& opt, Host&) {
  fail("mrbridge:loo:pending", "the log-likelihood of the run in " + opt.dir +
                                   " cannot be estimated by this build (the particle filter is not part of it)");
}

}  // namespace mrb
