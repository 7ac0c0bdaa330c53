// The results of a calibration study: sbc.csv (the ranks), the results in sbc.json, and the
// page sbc.html with each quantity's rank histogram and ECDF difference inside its band.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "jobs/sbc_replicates.h"

namespace mrb {

// Writes DIR/sbc.csv and DIR/sbc.html and puts the results into the study's record.
void write_study_results(const std::string& dir, const SbcSettings& st, const std::vector<SbcQuantity>& qs,
                         const SbcOutcome& out, nlohmann::ordered_json* record);

}  // namespace mrb
