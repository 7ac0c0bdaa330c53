# Writes the Mayo Clinic PBC follow-up (pbcseq, R package survival) as a long table for
# mrbridge import: one row per patient and visit.
# Usage: Rscript write_csv.R OUT.csv
args <- commandArgs(trailingOnly = TRUE)
if (length(args) != 1) stop("usage: Rscript write_csv.R OUT.csv")
d <- survival::pbcseq
# In pbcseq, trt is 1 for D-penicillamine and 0 for placebo (the package's help page still
# gives pbc's coding 1/2; the patients' arms agree with pbc's).
out <- data.frame(
  id = d$id,
  day = d$day,
  treated = d$trt,
  none = 0,                           # the second pull's own covariate slot, unused
  age = round((d$age - 50) / 10, 4),  # decades from 50 years, at enrolment
  male = as.integer(d$sex == "m"),
  pull1 = 1,                          # the first pull acts in every interval,
  pull2 = 0,                          # the second never
  log_bili = log(d$bili),
  albumin = d$albumin,
  log_ast = log(d$ast),
  log_protime = log(d$protime),
  log_alk_phos = log(d$alk.phos),
  platelet = d$platelet / 100,       # 10^5 per cubic millimetre
  log_chol = log(d$chol)
)
write.csv(out, args[1], row.names = FALSE, na = "NA")
