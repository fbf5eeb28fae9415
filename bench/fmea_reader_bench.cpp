// Times parse_fmea and read_fmea on generated FMEA workbooks of 50,000 and 100,000 rows
// (shared strings, numbers and formulas, as libxlsxwriter writes them).
// Workbooks are cached in the temp folder so that a second run measures the
// reader alone (peak memory included):
//   /usr/bin/time -v build/release/fmea_reader_bench --benchmark_filter=/50000
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "adapters/fmea.hpp"
#include "fmea_columns.hpp"
#include "platform/xlsx_reader.hpp"

namespace {

using murdal::bench::kFmeaColumns;
using murdal::bench::kFmeaHeaders;

std::filesystem::path workbook_with_rows(int rows) {
  auto dir = std::filesystem::temp_directory_path() / "murdal-bench";
  std::filesystem::create_directories(dir);
  auto path = dir / ("fmea-" + std::to_string(rows) + "-v1.xlsx");
  if (std::filesystem::exists(path)) return path;

  auto tmp = dir / ("fmea-" + std::to_string(rows) + "." + std::to_string(getpid()) + ".tmp");
  lxw_workbook* wb = workbook_new(tmp.c_str());
  lxw_worksheet* ws = workbook_add_worksheet(wb, "DFMEA");
  worksheet_write_string(ws, 0, 0, "Design FMEA — generated", nullptr);
  for (lxw_col_t c = 0; c < kFmeaColumns; ++c)
    worksheet_write_string(ws, 2, c, kFmeaHeaders[c], nullptr);
  const char* ap[] = {"H", "M", "L"};
  for (int i = 0; i < rows; ++i) {
    auto r = static_cast<lxw_row_t>(i + 3);
    std::string n = std::to_string(i);
    worksheet_write_string(ws, r, 0, ("FM-" + n).c_str(), nullptr);
    worksheet_write_string(ws, r, 1, ("Regulator block " + std::to_string(i % 500)).c_str(),
                           nullptr);
    worksheet_write_string(ws, r, 2, "Supply 3.3 V to the logic rail", nullptr);
    worksheet_write_string(ws, r, 3, ("Output short on net " + n).c_str(), nullptr);
    worksheet_write_string(ws, r, 4, "Board resets under load", nullptr);
    worksheet_write_string(ws, r, 5, ("Solder bridge at pad " + n).c_str(), nullptr);
    worksheet_write_number(ws, r, 6, 1 + i % 10, nullptr);
    worksheet_write_formula_num(ws, r, 7, "=1+2", nullptr, 3);
    worksheet_write_number(ws, r, 8, 2.5, nullptr);
    worksheet_write_string(ws, r, 9, ap[i % 3], nullptr);
    worksheet_write_string(ws, r, 10, "Design rule check", nullptr);
    worksheet_write_string(ws, r, 11, "In-circuit test", nullptr);
    worksheet_write_string(ws, r, 12, ("U" + n + ", R" + n + "; C" + std::to_string(i + 1)).c_str(),
                           nullptr);
  }
  if (workbook_close(wb) != LXW_NO_ERROR) throw std::runtime_error("cannot write workbook");
  std::filesystem::rename(tmp, path);
  return path;
}

void BM_ParseFmea(benchmark::State& state) {
  auto path = workbook_with_rows(static_cast<int>(state.range(0)));
  std::size_t items = 0;
  for (auto _ : state) {
    auto result = murdal::adapters::parse_fmea(path);
    items = result.size();
    benchmark::DoNotOptimize(result);
  }
  if (items != static_cast<std::size_t>(state.range(0)))
    state.SkipWithError("wrong number of items");
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

BENCHMARK(BM_ParseFmea)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The reading for real workbooks, which the gate check uses.
void BM_ReadFmea(benchmark::State& state) {
  auto path = workbook_with_rows(static_cast<int>(state.range(0)));
  std::size_t items = 0;
  for (auto _ : state) {
    auto result = murdal::adapters::read_fmea(path, {});
    items = result.items.size();
    benchmark::DoNotOptimize(result);
  }
  if (items != static_cast<std::size_t>(state.range(0)))
    state.SkipWithError("wrong number of items");
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

BENCHMARK(BM_ReadFmea)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The .xlsx layer alone: open the workbook and stream the rows.
void BM_ReadSheet(benchmark::State& state) {
  auto path = workbook_with_rows(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::size_t cells = 0;
    murdal::xlsx::Workbook::open(path).read_active_sheet(
        [&](const murdal::xlsx::Row& row) { cells += row.cells.size(); });
    benchmark::DoNotOptimize(cells);
  }
}

BENCHMARK(BM_ReadSheet)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // glibc maps every block above 32 MiB afresh (and faults it in page by page)
  // on each iteration, while smaller blocks are reused from the heap: the
  // 100,000-row result (about 40 MiB of records) would be timed cold and the
  // 50,000-row one warm. Keeping all blocks on the heap, untrimmed, times both
  // sizes alike. A one-shot run (--benchmark_min_time=0) shows the cold cost.
  mallopt(M_MMAP_THRESHOLD, 512 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
