// What the tests share: a float's bit pattern, whole files, and the list of
// floats that tests/every_float.cpp keeps.

#ifndef TESTS_TEST_SUPPORT_H_
#define TESTS_TEST_SUPPORT_H_

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace test_support {

// The IEEE 754 bit pattern of v, and the float of a bit pattern.
inline std::uint32_t bits(float v) {
  std::uint32_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

inline float from_bits(std::uint32_t b) {
  float v;
  std::memcpy(&v, &b, sizeof v);
  return v;
}

// The bytes of the file at path; empty when it cannot be read.
inline std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Reads a list of floats in the format of tests/data/float_fma_differs.txt:
// one a line, as its bit pattern in hex, then its value; blank lines and
// lines starting with '#' are skipped. Appends to *list in file order;
// false when the file cannot be read.
inline bool read_float_list(const char* path, std::vector<std::uint32_t>* list) {
  std::ifstream in(path);
  if (!in) {
    return false;
  }
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') {
      continue;
    }
    list->push_back(static_cast<std::uint32_t>(std::stoul(line, nullptr, 16)));
  }
  return true;
}

}  // namespace test_support

#endif  // TESTS_TEST_SUPPORT_H_
