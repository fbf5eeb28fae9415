// Times run_all_checks + calculate_score on generated projects of N components,
// N FMEA rows (1-3 linked references each, effects that mention references)
// and 2N connections.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <random>

#include "config/loader.hpp"
#include "rules/consistency.hpp"
#include "scoring/engine.hpp"

namespace {

using murdal::models::Component;
using murdal::models::Connection;
using murdal::models::FMEAItem;

struct Project {
  std::vector<Component> components;
  std::vector<FMEAItem> rows;
  std::vector<Connection> connections;
};

std::string ref(std::size_t i) {
  static const char* kPrefixes[] = {"R", "C", "U", "Q", "D", "L"};
  return std::string(kPrefixes[i % 6]) + std::to_string(i);
}

Project generate(std::size_t n) {
  std::mt19937_64 rng(42);
  auto pick = [&](std::size_t bound) { return static_cast<std::size_t>(rng() % bound); };
  Project p;
  p.components.reserve(n);
  for (std::size_t i = 0; i < n; ++i)
    p.components.emplace_back(murdal::models::ComponentFields{
        .reference = ref(i), .value = "V" + std::to_string(i % 97), .part_number = "PN-" + std::to_string(i)});
  p.rows.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    FMEAItem row{.id = "FMEA-" + std::to_string(i + 1), .item = "Part V" + std::to_string(pick(120)),
                 .failure_mode = "open"};
    std::size_t links = 1 + pick(3);
    // 5% of rows name references that are not in the BOM.
    for (std::size_t k = 0; k < links; ++k)
      row.linked_components.push_back(pick(20) == 0 ? "X" + std::to_string(pick(n)) : ref(pick(n)));
    row.failure_effect = "Loss of output at " + ref(pick(n)) + " and " + ref(pick(n));
    row.severity = static_cast<long long>(1 + pick(10));
    row.safety_relevant = row.severity >= 9;
    if (pick(4) != 0) row.detection_control = "Bench test";
    p.rows.push_back(std::move(row));
  }
  p.connections.reserve(2 * n);
  for (std::size_t i = 0; i < 2 * n; ++i)
    p.connections.push_back({ref(pick(n)), ref(pick(n)), "N" + std::to_string(i / 4)});
  return p;
}

void BM_ChecksAndScore(benchmark::State& state) {
  const Project p = generate(static_cast<std::size_t>(state.range(0)));
  const murdal::config::Config cfg;
  std::size_t found = 0;
  for (auto _ : state) {
    auto violations = murdal::rules::run_all_checks(p.components, p.rows, p.connections);
    auto result = murdal::scoring::calculate_score(violations, cfg);
    found = result.violations.size();
    benchmark::DoNotOptimize(result);
  }
  state.counters["violations"] = static_cast<double>(found);
}

BENCHMARK(BM_ChecksAndScore)->Arg(10'000)->Arg(50'000)->Arg(100'000)->Arg(200'000)
    ->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace

// Keep freed memory in the process between iterations: otherwise glibc maps
// every large block afresh and each iteration pays the first-touch page
// faults again, which on a virtual machine costs more than the checks.
int main(int argc, char** argv) {
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  mallopt(M_TRIM_THRESHOLD, -1);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
