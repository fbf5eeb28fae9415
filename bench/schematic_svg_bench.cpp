// Speed of drawing one schematic sheet as SVG: the test fixture, and any sheets named in
// MURDAL_BENCH_SHEETS (colon-separated paths, e.g. the largest sheets of real designs).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "drawing/schematic_svg.hpp"

namespace {

std::string read(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void render(benchmark::State& state, const std::string& path) {
  std::string text = read(path);
  for (auto _ : state) benchmark::DoNotOptimize(murdal::drawing::render_sheet_svg(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

const bool registered = [] {
  std::string sheets = std::string(MURDAL_BENCH_FIXTURE);
  if (const char* extra = std::getenv("MURDAL_BENCH_SHEETS")) sheets += std::string(":") + extra;
  std::stringstream list(sheets);
  for (std::string path; std::getline(list, path, ':');)
    if (!path.empty())
      benchmark::RegisterBenchmark(("render/" + path).c_str(), render, path)
          ->Unit(benchmark::kMillisecond);
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
