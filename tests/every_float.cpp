// The exhaustive check behind Newton()'s float evaluation: every finite float.
//
//   In the node range [x_0, x_9]: Newton(x, 0) must give the bits of the
//   portable evaluation, newton_portable(x, 0), at every float.
//   Outside it: the float form, newton_float_fused(x), is compared with the
//   portable evaluation too. Where the two differ, Newton(x, 0) must still
//   give the portable bits (it must not take the float form there). Those
//   floats are listed, and the list must equal the one kept for the unit
//   tests.
//
// Usage: every_float [--list FILE | --write FILE]
//   --list FILE   the floats outside the range where the forms differ must be
//                 exactly those in FILE (default: none checked)
//   --write FILE  writes that list to FILE instead (regenerates it)
// Prints what it compared and what differs. Exit status 0 when Newton(x, 0)
// differs nowhere and the list (if given) agrees; 1 otherwise; 2 for a bad
// command line. Runs on every hardware thread.

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "interpolation/interpolation.h"
#include "tests/test_support.h"

namespace {

using interpolation::_x;
using interpolation::kNodes;

using test_support::bits;
using test_support::from_bits;

struct Tally {
  std::uint64_t in_range = 0;                     // floats of the node range compared
  std::uint64_t outside = 0;                      // finite floats outside it compared
  std::vector<std::uint32_t> newton_differs;      // Newton(x, 0) != portable
  std::vector<std::uint32_t> float_form_differs;  // outside, float form != portable

  void add(const Tally& other) {
    in_range += other.in_range;
    outside += other.outside;
    newton_differs.insert(newton_differs.end(), other.newton_differs.begin(),
                          other.newton_differs.end());
    float_form_differs.insert(float_form_differs.end(), other.float_form_differs.begin(),
                              other.float_form_differs.end());
  }
};

// Compares the floats whose bit patterns are first .. first + count - 1.
void compare_block(std::uint64_t first, std::uint64_t count, Tally* tally) {
  const float low = _x[0];
  const float high = _x[kNodes - 1];
  for (std::uint64_t b = first; b < first + count; ++b) {
    const auto pattern = static_cast<std::uint32_t>(b);
    if ((pattern & 0x7f800000u) == 0x7f800000u) {
      continue;  // infinities and NaNs
    }
    const float x = from_bits(pattern);
    const std::uint32_t expected = bits(interpolation::paths::newton_portable(x, 0));
    if (low <= x && x <= high) {
      ++tally->in_range;
      if (bits(interpolation::Newton(x, 0)) != expected) {
        tally->newton_differs.push_back(pattern);
      }
      continue;
    }
    ++tally->outside;
    if (bits(interpolation::paths::newton_float_fused(x)) != expected) {
      tally->float_form_differs.push_back(pattern);
      if (bits(interpolation::Newton(x, 0)) != expected) {
        tally->newton_differs.push_back(pattern);
      }
    }
  }
}

Tally compare_every_float() {
  constexpr std::uint64_t kAll = std::uint64_t{1} << 32;
  constexpr std::uint64_t kBlock = std::uint64_t{1} << 20;
  std::atomic<std::uint64_t> next{0};
  std::mutex merge;
  Tally total;
  const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::thread> workers;
  for (unsigned k = 0; k < threads; ++k) {
    workers.emplace_back([&] {
      Tally mine;
      for (;;) {
        const std::uint64_t first = next.fetch_add(kBlock);
        if (first >= kAll) {
          break;
        }
        compare_block(first, kBlock, &mine);
      }
      const std::lock_guard<std::mutex> lock(merge);
      total.add(mine);
    });
  }
  for (std::thread& worker : workers) {
    worker.join();
  }
  std::sort(total.newton_differs.begin(), total.newton_differs.end());
  std::sort(total.float_form_differs.begin(), total.float_form_differs.end());
  std::printf("every_float: %u threads\n", threads);
  return total;
}

// The list file, sorted; its format is read_float_list()'s.
bool read_list(const char* path, std::vector<std::uint32_t>* list) {
  if (!test_support::read_float_list(path, list)) {
    return false;
  }
  std::sort(list->begin(), list->end());
  return true;
}

bool write_list(const char* path, const std::vector<std::uint32_t>& list) {
  std::FILE* out = std::fopen(path, "w");
  if (out == nullptr) {
    return false;
  }
  std::fprintf(out,
               "# Finite floats x outside the node range at which the level-0 evaluation all in\n"
               "# float (float fma per level) differs from the double form. Written by\n"
               "# every_float --write FILE (ctest --preset exhaustive checks it); read by\n"
               "# interpolation_test. Bit pattern, then the value.\n");
  for (std::uint32_t b : list) {
    std::fprintf(out, "%08" PRIx32 " %.9g\n", b, static_cast<double>(from_bits(b)));
  }
  return std::fclose(out) == 0;
}

void print_some(const char* what, const std::vector<std::uint32_t>& list) {
  for (std::size_t k = 0; k < list.size() && k < 10; ++k) {
    std::printf("  %s at x = %.9g (bits %08" PRIx32 ")\n", what,
                static_cast<double>(from_bits(list[k])), list[k]);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const char* list_path = nullptr;
  const char* write_path = nullptr;
  if (argc == 3 && std::strcmp(argv[1], "--list") == 0) {
    list_path = argv[2];
  } else if (argc == 3 && std::strcmp(argv[1], "--write") == 0) {
    write_path = argv[2];
  } else if (argc != 1) {
    std::fprintf(stderr, "usage: every_float [--list FILE | --write FILE]\n");
    return 2;
  }

  interpolation::create_y();
  std::printf("every_float: Newton takes the %s evaluation\n",
              interpolation::paths::newton_uses_fused() ? "fused" : "portable");
  const Tally tally = compare_every_float();
  std::printf("every_float: compared %" PRIu64 " floats in the node range and %" PRIu64
              " outside it\n",
              tally.in_range, tally.outside);
  std::printf(
      "every_float: the float form differs from the double form at %zu floats, all "
      "outside the node range\n",
      tally.float_form_differs.size());
  std::printf("every_float: Newton(x, 0) differs from the portable evaluation at %zu floats\n",
              tally.newton_differs.size());
  print_some("Newton differs", tally.newton_differs);
  bool ok = tally.newton_differs.empty();

  if (write_path != nullptr) {
    if (!write_list(write_path, tally.float_form_differs)) {
      std::fprintf(stderr, "every_float: cannot write %s\n", write_path);
      return 1;
    }
    std::printf("every_float: wrote %s\n", write_path);
  }
  if (list_path != nullptr && !interpolation::paths::fused_available()) {
    std::printf("every_float: no fused evaluation here; the list of %s is not checked\n",
                list_path);
  } else if (list_path != nullptr) {
    std::vector<std::uint32_t> kept;
    if (!read_list(list_path, &kept)) {
      std::fprintf(stderr, "every_float: cannot read %s\n", list_path);
      return 1;
    }
    if (kept != tally.float_form_differs) {
      std::printf(
          "every_float: the list in %s (%zu floats) is not what was found; regenerate it "
          "with every_float --write %s\n",
          list_path, kept.size(), list_path);
      ok = false;
    }
  }
  std::printf("every_float: %s\n", ok ? "ok" : "FAILED");
  return ok ? 0 : 1;
}
