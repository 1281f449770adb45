// newton: prints the table of f(x) = e^(2x^3 + 3x^2 - 5) beside its degree-9
// Newton interpolant for x = -2 to 1, then pauses the console.
//
// Exit status 0; 1 when the report could not be written whole (a full disk,
// a closed standard output), with one line on stderr saying why.

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/report.h"
#include "interpolation/interpolation.h"
#include "platform/command.h"

int main() {
  interpolation::create_y();
  int error = report::write_report(stdout);
  errno = 0;
  if (std::fflush(stdout) != 0 && error == 0) {
    error = errno != 0 ? errno : EIO;
  }
  if (error == 0 && std::ferror(stdout) != 0) {
    error = EIO;
  }
  if (error != 0) {
    std::fprintf(stderr, "newton: write error: %s\n", std::strerror(error));
  }
  platform::run_command("PAUSE");  // its status does not change ours
  return error == 0 ? 0 : 1;
}
