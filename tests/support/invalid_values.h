// Invalid values of the example problem, one per check of the values the run reads, with the
// identifier and message the checks give; and values the run never reads, which stay accepted.
// Shared by the checks' own tests and the runner's, so that both hosts are held to one wording.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "support/example_inputs.h"

namespace mrbt {

struct InvalidValueCase {
  const char* name;
  std::function<void(ExampleInputs&)> change;  // applied to the default ExampleInputs()
  const char* id;
  std::string message;
};

// Every cell whose values the run reads, broken in each way its checks refuse.
std::vector<InvalidValueCase> invalid_value_cases();

struct UnreadValueCase {
  const char* name;
  std::function<void(ExampleInputs&)> change;
};

// NaN or otherwise odd values where the run does not read them (slots past a subject's last
// occasion, points past its last one, priors of other types, fixed items), missing (NaN)
// measurements and error-variance shapes that are not whole: all accepted.
std::vector<UnreadValueCase> unread_value_cases();

}  // namespace mrbt
