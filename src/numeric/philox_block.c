/* One block of Philox4x32-10 by the Random123 header, compiled as C: the header's C++ face
   includes <iostream>, whose static initialiser would be mutable state in the core. */
#include "numeric/philox_block.h"

#include <Random123/philox.h>

void mrb_philox4x32_10_block(const uint32_t ctr[4], const uint32_t key[2], uint32_t out[4]) {
  const philox4x32_ctr_t c = {{ctr[0], ctr[1], ctr[2], ctr[3]}};
  const philox4x32_key_t k = {{key[0], key[1]}};
  const philox4x32_ctr_t r = philox4x32_R(10, c, k);
  for (int j = 0; j < 4; ++j) out[j] = r.v[j];
}
