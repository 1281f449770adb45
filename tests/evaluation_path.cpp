// Prints the evaluation that Newton() takes on this processor, "fused" or
// "portable" (or "neither", status 1), as seen in what it returns
// (tests/evaluation_probe.h), for tests/toolchains.sh: its rows under a
// processor model with and without FMA, or without the system's saving of
// the AVX registers, check that the run-time choice follows the processor.

#include <cstdio>
#include <cstring>

#include "tests/evaluation_probe.h"

int main() {
  const char* taken = evaluation_probe::newton_takes();
  std::puts(taken);
  return std::strcmp(taken, "neither") == 0 ? 1 : 0;
}
