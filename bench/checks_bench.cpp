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

// worst_case: nearly every item text misses its part's value and nearly every
// connection is uncovered, so most checks fire on most records. Otherwise a
// realistic mix: one row in ten describes its part wrongly and one
// connection in five is missing from the effect chains.
Project generate(std::size_t n, bool worst_case = true) {
  std::mt19937_64 rng(42);
  auto pick = [&](std::size_t bound) { return static_cast<std::size_t>(rng() % bound); };
  Project p;
  p.components.reserve(n);
  for (std::size_t i = 0; i < n; ++i)
    p.components.emplace_back(
        murdal::models::ComponentFields{.reference = ref(i),
                                        .value = "V" + std::to_string(i % 97),
                                        .part_number = "PN-" + std::to_string(i)});
  p.rows.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    FMEAItem row{.id = "FMEA-" + std::to_string(i + 1), .failure_mode = "open"};
    std::size_t links = 1 + pick(3);
    // 5% of rows name references that are not in the BOM.
    std::size_t first = pick(n);
    bool describes_parts = !worst_case && pick(10) != 0;
    row.item = "Part";
    for (std::size_t k = 0; k < links; ++k) {
      std::size_t part = k == 0 ? first : pick(n);
      row.linked_components.push_back(pick(20) == 0 ? "X" + std::to_string(pick(n)) : ref(part));
      row.item += " V" + std::to_string(describes_parts ? part % 97 : pick(120));
    }
    std::size_t neighbour = (first + 1) % n;
    row.failure_effect =
        "Loss of output at " + ref(worst_case ? pick(n) : neighbour) + " and " + ref(pick(n));
    row.severity = static_cast<long long>(1 + pick(10));
    row.safety_relevant = row.severity >= 9;
    if (pick(4) != 0) row.detection_control = "Bench test";
    p.rows.push_back(std::move(row));
  }
  p.connections.reserve(2 * n);
  for (std::size_t i = 0; i < 2 * n; ++i) {
    if (!worst_case && pick(5) != 0) {
      // A connection the effect chain of some row covers.
      const FMEAItem& row = p.rows[pick(n)];
      std::size_t r = static_cast<std::size_t>(std::stoull(row.linked_components[0].substr(1)));
      p.connections.push_back({ref(r), ref((r + 1) % n), "N" + std::to_string(i / 4)});
    } else {
      p.connections.push_back({ref(pick(n)), ref(pick(n)), "N" + std::to_string(i / 4)});
    }
  }
  return p;
}

void BM_ChecksAndScore(benchmark::State& state) {
  const Project p = generate(static_cast<std::size_t>(state.range(0)), state.range(1) != 0);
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

// Second argument: 1 for the worst case, 0 for the realistic mix.
BENCHMARK(BM_ChecksAndScore)
    ->ArgNames({"components", "worst_case"})
    ->ArgsProduct({{10'000, 50'000, 100'000, 200'000}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3.0);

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
