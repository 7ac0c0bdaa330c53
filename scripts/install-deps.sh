#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when any is missing.
set -euo pipefail
# libcli11-dev: the option tables of every runner command (parsing, generated help);
# nlohmann-json3-dev: reading the run record run.json; libnetcdf-dev: `export --format netcdf`.
# r-base-core, r-cran-posterior: the test that R's posterior package reads `export` CSV files and
# gives summary's R-hat and ESS; python3-xarray, python3-netcdf4: the test that xarray opens the
# exported netCDF file (those tests skip, saying why, where the tools are absent).
packages=(build-essential cmake ninja-build libgsl-dev libmatio-dev googletest libgtest-dev
          octave liboctave-dev chromium libcli11-dev nlohmann-json3-dev libnetcdf-dev
          r-base-core r-cran-posterior python3-xarray python3-netcdf4
          # slurm-wlm and munge: the cluster tests start a one-node Slurm cluster.
          slurm-wlm munge
          # shellcheck: the test that lints the Slurm task script (src/jobs/slurm_chain_task.sh).
          shellcheck
          # zlib1g-dev: the .mat checks inflate compressed (v7) variables themselves.
          zlib1g-dev
          # libcsv-dev and libreadstat-dev: `import` reads CSV tables and SPSS, Stata, SAS files.
          libcsv-dev libreadstat-dev
          # r-cran-survival: the PBC case study's data (pbcseq); r-cran-haven: the import tests
          # write SPSS, Stata and SAS files with it.
          r-cran-survival r-cran-haven
          # librandom123-dev: Philox4x32-10, the counter-based generator of the efficient
          # sampler's per-subject path-update streams (header-only).
          librandom123-dev
          # r-cran-loo: the tests hold `mrbridge loo`'s PSIS-LOO, WAIC and model comparison
          # against R's loo package on the same log-likelihood matrices.
          r-cran-loo
          # clang and libclang-rt-14-dev: `make fuzz` (part of `make test`) builds the .mat input
          # fuzz target with libFuzzer, whose runtime and sanitizer runtimes come in libclang-rt.
          clang libclang-rt-14-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  SUDO=""
elif command -v sudo >/dev/null 2>&1; then
  SUDO="sudo"
else
  echo "These Debian packages are missing and this user cannot install them: ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq "${missing[@]}"
