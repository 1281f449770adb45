#include "app/report.h"

#include <cerrno>

namespace report {

int write_report(std::FILE* out) {
  int error = 0;
  for (float x = kStart; x <= kEnd; x = next_x(x)) {
    const float p = interpolation::Newton(x, 0);
    const float f = interpolation::func(x);
    errno = 0;
    if (std::fprintf(out, "%.03g\t%g\t%g\n", interpolation::widen(x), interpolation::widen(f),
                     interpolation::widen(p)) < 0 &&
        error == 0) {
      error = errno != 0 ? errno : EIO;
    }
  }
  return error;
}

}  // namespace report
