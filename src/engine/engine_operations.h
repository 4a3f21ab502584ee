// The engine's own operation codes for two-qubit calls. The execution layer
// maps each gate kind to one of them; the engine knows nothing of gate ids.
#pragma once
#include <cstdint>

namespace engine_op {

// A general two-qubit gate: the call's 4 x 4 column-major matrix.
inline constexpr int32_t kMatrix = 1;
// Dedicated kernels; they read no matrix, except kCU1, which multiplies the
// |11> amplitudes by e^{i Re M(3,3)}.
inline constexpr int32_t kCX = 2;
inline constexpr int32_t kCZ = 3;
inline constexpr int32_t kSWAP = 4;
inline constexpr int32_t kCU1 = 5;
// No change to the amplitudes; the update still re-decomposes the two sites,
// which the sweeps after a projection use.
inline constexpr int32_t kId = 6;

}  // namespace engine_op
