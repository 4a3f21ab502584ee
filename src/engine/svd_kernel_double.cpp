#include "engine/svd_kernel_impl.inc"

template class BlockDecomposer<double>;
