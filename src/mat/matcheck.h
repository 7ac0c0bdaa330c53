// Structural checks of a .mat file before libmatio reads it: the format is told from the header,
// and a v5/v7 file is walked element by element (inflating compressed variables as a stream) to
// check that every declared size is backed by bytes of the file and that what libmatio would
// allocate for it stays within a bound. The layout follows MathWorks' published "MAT-File
// Format" (Level 5); HDF5-based v7.3 files only have their superblock checked here (see
// matfile.cpp for how they are read).
#pragma once

#include <cstdint>
#include <string>

namespace mrb {

enum class MatKind { V5, V73, Unknown };

struct MatCheck {
  MatKind kind = MatKind::Unknown;
  std::string problem;  // empty when the file passed; otherwise what is wrong, for a message
  std::uint64_t estimated_bytes = 0;  // v5: memory libmatio would allocate reading every variable
};

// Checks the file at path (opened read-only). limit_bytes bounds estimated_bytes and the inflated
// size of compressed variables. Never throws; allocates at most a few small buffers.
MatCheck check_mat_file(const std::string& path, std::uint64_t limit_bytes);

}  // namespace mrb
