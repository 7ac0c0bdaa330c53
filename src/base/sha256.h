// SHA-256 message digest (FIPS 180-4), for recording which input file a run used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace mrb {

// Incremental SHA-256: update() any number of times, then hex() once.
class Sha256 {
 public:
  Sha256();
  void update(const void* data, std::size_t n);
  std::string hex();  // 64 lower-case hex digits; finishes the digest

 private:
  void block(const unsigned char* p);
  std::uint32_t h_[8];
  unsigned char buf_[64];
  std::size_t used_ = 0;
  std::uint64_t bytes_ = 0;
};

std::string sha256_hex(const std::string& data);
// Digest of a whole file; throws mrb::Error("mrbridge:chains:input", ...) when it cannot be read.
std::string sha256_file(const std::string& path);

}  // namespace mrb
