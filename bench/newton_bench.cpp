// Benchmarks of the table build, of one evaluation of the interpolant, and
// of the whole report.
//
// Targets, per point, against NestedDoubleBaseline (the same nested
// multiplication over the same coefficients in plain double, with no
// rounding per level; the ratio is the price of the per-level rounding):
//   Newton(x, 0) within 1.0 times (no slower), on a processor with FMA, where it takes
//     the fused evaluation (NewtonPerPoint);
//   the portable evaluation within 2.5 times (NewtonPortablePerPoint), which
//     is what Newton(x, 0) runs without FMA.
// After the run the ratios are printed against their targets; the exit
// status is 1 when one is missed.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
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

// Per point of the sweep: evaluate(x, 0) for each x of the report.
template <float (*evaluate)(float, int)>
void PerPoint(benchmark::State& state) {
  interpolation::create_y();
  const std::vector<float> xs = sweep();
  for (auto _ : state) {
    for (float x : xs) {
      benchmark::DoNotOptimize(evaluate(x, 0));
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(xs.size()));
}

void NewtonPerPoint(benchmark::State& state) { PerPoint<interpolation::Newton>(state); }
BENCHMARK(NewtonPerPoint);

void NewtonPortablePerPoint(benchmark::State& state) {
  PerPoint<interpolation::paths::newton_portable>(state);
}
BENCHMARK(NewtonPortablePerPoint);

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

// The console report, also keeping each benchmark's real time per
// iteration: the median where the run is repeated, otherwise the one run.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if ((single || median) && !run.error_occurred) {
        times_[run.run_name.str()] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // Prints time(name) / time(NestedDoubleBaseline) against target; returns
  // false when it is over. A benchmark left out of the run is not checked.
  bool check(const std::string& name, double target, const char* why) const {
    const auto ours = times_.find(name);
    const auto base = times_.find("NestedDoubleBaseline");
    if (ours == times_.end() || base == times_.end()) {
      return true;
    }
    const double ratio = ours->second / base->second;
    std::printf("%-24s %.2fx NestedDoubleBaseline (target <= %.1fx, %s)%s\n", name.c_str(), ratio,
                target, why, ratio <= target ? "" : "  MISSED");
    return ratio <= target;
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  bool met = reporter.check("NewtonPortablePerPoint", 2.5, "the evaluation without FMA");
  if (interpolation::paths::fused_available()) {
    met = reporter.check("NewtonPerPoint", 1.0, "fused, on this processor") && met;
  } else {
    std::printf("NewtonPerPoint: no FMA here; it runs the portable evaluation\n");
  }
  return met ? 0 : 1;
}
