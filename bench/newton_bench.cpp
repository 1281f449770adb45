// Benchmarks of the table build, of one evaluation of the interpolant, and
// of the whole report.
//
// Target: Newton(x, 0) within 2.5 times the time per point of
// NestedDoubleBaseline, the same nested multiplication over the same
// coefficients in plain double with no rounding per level. The ratio is the
// price of the per-level rounding to float.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "app/report.h"
#include "interpolation/interpolation.h"

namespace {

using interpolation::kNodes;

// The x values of the report's sweep.
std::vector<float> sweep() {
  std::vector<float> xs;
  for (float x = report::kStart; x <= report::kEnd; x = report::next_x(x)) {
    xs.push_back(x);
  }
  return xs;
}

void CreateY(benchmark::State& state) {
  for (auto _ : state) {
    interpolation::create_y();
    benchmark::DoNotOptimize(interpolation::_y);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(CreateY);

void NewtonPerPoint(benchmark::State& state) {
  interpolation::create_y();
  const std::vector<float> xs = sweep();
  for (auto _ : state) {
    for (float x : xs) {
      benchmark::DoNotOptimize(interpolation::Newton(x, 0));
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(xs.size()));
}
BENCHMARK(NewtonPerPoint);

// a_0 + (x - x_0)(a_1 + ... + (x - x_8) a_9) in double, innermost first.
double nested_double(double x) {
  double p = interpolation::widen(interpolation::_y[kNodes - 1][0]);
  for (int k = kNodes - 2; k >= 0; --k) {
    p = p * (x - interpolation::widen(interpolation::_x[k])) +
        interpolation::widen(interpolation::_y[k][0]);
  }
  return p;
}

void NestedDoubleBaseline(benchmark::State& state) {
  interpolation::create_y();
  const std::vector<float> xs = sweep();
  for (auto _ : state) {
    for (float x : xs) {
      benchmark::DoNotOptimize(nested_double(interpolation::widen(x)));
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(xs.size()));
}
BENCHMARK(NestedDoubleBaseline);

void WholeReportToNullSink(benchmark::State& state) {
  std::FILE* sink = std::fopen("/dev/null", "w");
  if (sink == nullptr) {
    state.SkipWithError("cannot open /dev/null");
    return;
  }
  for (auto _ : state) {
    interpolation::create_y();
    benchmark::DoNotOptimize(report::write_report(sink));
  }
  std::fclose(sink);
}
BENCHMARK(WholeReportToNullSink);

}  // namespace

BENCHMARK_MAIN();
