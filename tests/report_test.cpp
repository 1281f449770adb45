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

TEST(Sweep, StepIsTheFloatBelowPointTwelve) {
  EXPECT_EQ(test_support::bits(report::kStep), 0x3DF5C28Fu);
}

TEST_F(WriteReport, WritesTheGoldenReport) {
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(report::write_report(out), 0);
  EXPECT_EQ(read_stream(out), test_support::read_file(GOLDEN_REPORT));
  std::fclose(out);
}

TEST_F(WriteReport, ReturnsTheErrorOfAFailedWrite) {
  struct Case {
    const char* what;
    const char* path;
    const char* mode;
    int expected;
  };
  const Case cases[] = {
#if defined(_WIN32)
    {"stream open for reading", "NUL", "r", EBADF},
#else
    {"full device", "/dev/full", "w", ENOSPC},
    {"stream open for reading", "/dev/null", "r", EBADF},
#endif
  };
  for (const Case& c : cases) {
    std::FILE* out = std::fopen(c.path, c.mode);
    ASSERT_NE(out, nullptr) << c.path;
    std::setvbuf(out, nullptr, _IONBF, 0);  // so that each line is a write
    EXPECT_EQ(report::write_report(out), c.expected) << c.what;
    std::fclose(out);
  }
}

}  // namespace
