// Eigen's core, as the system includes it. The build sets Eigen's limit on
// the temporaries it places on the stack (CMakeLists.txt, hfl_eigen): work
// runs on the caller's thread, which may have a stack of 32 kB, and Eigen's
// own limit of 128 kB ran off it in a state vector's products. A file
// compiled with any other limit, smaller too, would also give Eigen's
// templates a second definition beside the library's: hfl_eigen passes its
// limit twice, to Eigen and as HFL_EIGEN_STACK_LIMIT, for this check.
#pragma once
#include <Eigen/Core>

#if !defined(HFL_EIGEN_STACK_LIMIT) || EIGEN_STACK_ALLOCATION_LIMIT != HFL_EIGEN_STACK_LIMIT
#error "Eigen's stack temporaries must be limited as the library's are: link the target with hfl_eigen (CMakeLists.txt)"
#endif
