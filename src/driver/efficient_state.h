// The efficient sampler's part of a checkpoint ("part.efficient"): what its next iteration reads
// beyond the workspace and the generators.
//
// Bytes, in the machine's own layout (a checkpoint is only read by the build that wrote it):
//   int32 layout (2), int32 npara, int32 nburn
//   per kernel, the eight blocks, the intercepts-with-path move, then the intercepts with the
//   bridge innovations:
//     int32 g, uint8 shaped, float64 scale, int64 adaptation steps, g*g float64 L (column-major)
//   the diffusion-rate, shift and scale moves' step scales: float64 scale, int64 steps each
//   kEfficientMoves uint8 available, int64 attempts, int64 accepted
//   uint8 adapting, int64 next shaping point, int32 frozen_at, int32 rows kept,
//   rows kept * npara float64: the burn-in rows of para so far (only while adapting)
// The tables built from the inputs (the eighth block, the moves' items, the shaping schedule)
// are made again by the fresh analysis; those saved here are checked against them.
#pragma once

#include <string>

#include "driver/analysis.h"

namespace mrb {

class EfficientState : public StatePart {
 public:
  explicit EfficientState(Analysis& a) : a_(a) {}
  std::string state_name() const override { return "efficient"; }
  std::string save_state() const override;
  void load_state(const std::string& bytes) override;

 private:
  Analysis& a_;
};

}  // namespace mrb
