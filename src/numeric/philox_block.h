/* One block of Philox4x32-10 (Salmon, Moraes, Dror and Shaw 2011), by the Random123 header in
   its C form (philox_block.c): ctr (4 words, read) under key (2 words, read) gives out (4 words,
   written). */
#ifndef MRBRIDGE_NUMERIC_PHILOX_BLOCK_H
#define MRBRIDGE_NUMERIC_PHILOX_BLOCK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void mrb_philox4x32_10_block(const uint32_t ctr[4], const uint32_t key[2], uint32_t out[4]);

#ifdef __cplusplus
}
#endif

#endif
