// Prints the evaluation that Newton() takes on this processor, "fused" or
// "portable", for tests/toolchains.sh: its rows under a processor model with
// and without FMA, or without the system's saving of the AVX registers, check
// that the run-time choice follows the processor.

#include <cstdio>

#include "interpolation/interpolation.h"

int main() {
  interpolation::create_y();
  std::puts(interpolation::paths::newton_uses_fused() ? "fused" : "portable");
  return 0;
}
