// Time to read a generated BOM CSV of N lines from disk (decode, CSV records,
// column map, components). Run the release build; compare the two sizes for
// the doubling ratio.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "adapters/bom.hpp"

namespace {

std::filesystem::path bom_file(int lines) {
  static std::map<int, std::filesystem::path> made;
  if (auto it = made.find(lines); it != made.end()) return it->second;
  auto dir = std::filesystem::temp_directory_path() / "murdal_bench";
  std::filesystem::create_directories(dir);
  auto path = dir / ("bom_" + std::to_string(lines) + ".csv");
  std::ofstream out(path, std::ios::binary);
  out << "\xEF\xBB\xBFReference,Value,Footprint,MPN,Manufacturer,Description,Qty,Stock,Notes\r\n";
  for (int i = 1; i < lines; ++i) {
    out << (i % 3 == 0 ? "C" : "R") << i << ",10k,Resistor_SMD:R_0603_1608Metric,RC0603FR-07"
        << i % 997 << "KL,Yageo,\"Thick film resistor, 1%, 0.1W\",1," << i % 50
        << ",Ω placed \"\"top\"\"\r\n";
  }
  made[lines] = path;
  return path;
}

void BM_ParseBom(benchmark::State& state) {
  const auto path = bom_file(static_cast<int>(state.range(0)));
  std::size_t components = 0;
  for (auto _ : state) {
    auto result = murdal::adapters::parse_bom(path);
    components = result.size();
    benchmark::DoNotOptimize(result);
  }
  state.counters["components"] = static_cast<double>(components);
  state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(path));
}
BENCHMARK(BM_ParseBom)->Arg(50'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// The reading the gate check uses, with the default settings.
void BM_ReadBom(benchmark::State& state) {
  const auto path = bom_file(static_cast<int>(state.range(0)));
  std::size_t components = 0;
  for (auto _ : state) {
    auto result = murdal::adapters::read_bom(path, {});
    components = result.components.size();
    benchmark::DoNotOptimize(result);
  }
  state.counters["components"] = static_cast<double>(components);
  state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(path));
}
BENCHMARK(BM_ReadBom)->Arg(50'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
