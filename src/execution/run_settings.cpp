#include "execution/run_settings.h"

std::atomic<unsigned char> is_double_precision{0};
