#include "app/report.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "interpolation/interpolation.h"
#include "tests/test_support.h"

namespace {

std::string read_stream(std::FILE* f) {
  std::rewind(f);
  std::string text;
  char buffer[512];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
    text.append(buffer, n);
  }
  return text;
}

class WriteReport : public ::testing::Test {
 protected:
  void SetUp() override { interpolation::create_y(); }
};

TEST_F(WriteReport, WritesTheGoldenReport) {
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(report::write_report(out), 0);
  EXPECT_EQ(read_stream(out), test_support::read_file(GOLDEN_REPORT));
  std::fclose(out);
}

// Each case: a stream, and the error that write_report() must return for it.
// A stream whose error indicator is already set (here by a read from a
// stream open for writing) takes every line and still reports EIO: some C
// libraries' printf (MinGW-w64's) says it wrote a line that never arrived,
// and the indicator is all that tells. Windows' C library sets no indicator
// on that read, so the case runs elsewhere; the check is the same code.
TEST_F(WriteReport, ReturnsTheErrorOfAFailedWrite) {
  struct Case {
    const char* what;
    const char* path;
    const char* mode;
    bool error_indicator_set_first;
    int expected;
  };
#if defined(_WIN32)
  const char* const null_device = "NUL";
#else
  const char* const null_device = "/dev/null";
#endif
  const Case cases[] = {
#if !defined(_WIN32)
    {"full device", "/dev/full", "w", false, ENOSPC},
    {"error indicator set before", null_device, "w", true, EIO},
#endif
    {"stream open for reading", null_device, "r", false, EBADF},
    {"a writable stream", null_device, "w", false, 0},
  };
  for (const Case& c : cases) {
    std::FILE* out = std::fopen(c.path, c.mode);
    ASSERT_NE(out, nullptr) << c.path;
    std::setvbuf(out, nullptr, _IONBF, 0);  // so that each line is a write
    if (c.error_indicator_set_first) {
      ASSERT_EQ(std::fgetc(out), EOF);
      ASSERT_NE(std::ferror(out), 0) << c.what;
    }
    EXPECT_EQ(report::write_report(out), c.expected) << c.what;
    std::fclose(out);
  }
}

}  // namespace
