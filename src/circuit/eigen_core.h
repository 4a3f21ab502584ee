// Eigen's core, as the system includes it. The build sets Eigen's limit on
// the temporaries it places on the stack (CMakeLists.txt, hfl_eigen): work
// runs on the caller's thread, which may have a stack of 32 kB, and Eigen's
// own limit of 128 kB ran off it in a state vector's products. A file
// compiled without the build's setting would also give Eigen's templates a
// second definition beside the library's.
#pragma once
#include <Eigen/Core>

#if !EIGEN_STACK_ALLOCATION_LIMIT || EIGEN_STACK_ALLOCATION_LIMIT > 4096
#error "Eigen's stack temporaries must be limited to 4 kB: link the target with hfl_eigen (CMakeLists.txt)"
#endif
