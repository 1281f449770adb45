#include "app/report.h"

#include <cerrno>

namespace report {

int write_report(std::FILE* out) {
  int error = 0;
  for (float x = kStart; x <= kEnd; x = next_x(x)) {
    const float p = interpolation::Newton(x, 0);
    const float f = interpolation::func(x);
    errno = 0;
    const int written = std::fprintf(out, "%.03g\t%g\t%g\n", interpolation::widen(x),
                                     interpolation::widen(f), interpolation::widen(p));
    // MinGW-w64's printf reports the characters it formatted even when the
    // write fails; the stream's error indicator tells on every C library.
    if ((written < 0 || std::ferror(out) != 0) && error == 0) {
      error = errno != 0 ? errno : EIO;
    }
  }
  return error;
}

}  // namespace report
