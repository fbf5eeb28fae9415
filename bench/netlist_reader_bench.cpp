// Time to read a generated schematic with N symbols of three positioned pins
// each and N labels, each label on one pin and every net shared by two
// symbols. Run the release build; compare the two sizes for the doubling ratio.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "adapters/netlist.hpp"

namespace {

// Two decimals are enough for the grid's steps of 20.32, 15.24, 5.08 and 1.27, and rounding hides
// binary noise in the products.
std::string fixed(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

std::filesystem::path schematic_file(int symbols) {
  // The library may call a benchmark function several times while it settles the iteration count.
  // The map keeps each size to one write per process, and the first call overwrites a file left by
  // an earlier run.
  static std::map<int, std::filesystem::path> made;
  if (auto it = made.find(symbols); it != made.end()) return it->second;
  auto dir = std::filesystem::temp_directory_path() / "murdal_bench";
  std::filesystem::create_directories(dir);
  auto path = dir / ("schematic_" + std::to_string(symbols) + ".kicad_sch");
  std::ofstream out(path, std::ios::binary);
  out << "(kicad_sch (version 20211123) (generator eeschema)\n  (paper \"A0\")\n"
         "  (lib_symbols\n    (symbol \"Device:R\" (pin_numbers hide)\n"
         "      (symbol \"R_1_1\" (pin passive line (at 0 3.81 270) (length 1.27)))))\n";
  for (int i = 0; i < symbols; ++i) {
    // 200 symbols to a row, with integer division choosing the row: i = 201 gives x 20.32 and y
    // 15.24.
    const double x = (i % 200) * 20.32;
    const double y = (i / 200) * 15.24;
    const std::string ref = "U" + std::to_string(i + 1);
    out << "  (symbol (lib_id \"Device:U\") (at " << fixed(x) << " " << fixed(y) << " 0) (unit 1)\n"
        << "    (in_bom yes) (on_board yes)\n"
        << "    (uuid 00000000-0000-0000-0000-" << 100000000000 + i << ")\n"
        << "    (property \"Reference\" \"" << ref << "\" (id 0) (at " << fixed(x) << " "
        << fixed(y - 3.81) << " 0)\n      (effects (font (size 1.27 1.27))))\n"
        << "    (property \"Value\" \"LM358\" (id 1) (at " << fixed(x) << " " << fixed(y + 3.81)
        << " 0)\n      (effects (font (size 1.27 1.27))))\n"
        << "    (pin \"1\" (at " << fixed(x - 5.08) << " " << fixed(y) << " 0))\n"
        << "    (pin \"2\" (at " << fixed(x + 5.08) << " " << fixed(y) << " 0))\n"
        << "    (pin \"3\" (at " << fixed(x) << " " << fixed(y + 5.08) << " 0))\n"
        << "  )\n";
  }
  for (int i = 0; i < symbols; ++i) {
    // The label sits 1.27 above pin 1 of symbol i. The nearest pin of the left neighbour is 10.16
    // away sideways, so pin 1 is clearly the closest.
    const double x = (i % 200) * 20.32 - 5.08;
    const double y = (i / 200) * 15.24 - 1.27;
    // Integer division gives two neighbours one name: labels 0 and 1 are both NET0, 2 and 3 both
    // NET1. With every fourth label global, even-numbered nets pair a global label with a local
    // one, and odd-numbered nets have two local ones.
    out << "  (" << (i % 4 == 0 ? "global_label" : "label") << " \"NET" << i / 2 << "\" (at "
        << fixed(x) << " " << fixed(y) << " 0)\n    (effects (font (size 1.27 1.27))))\n";
  }
  out << ")\n";
  made[symbols] = path;
  return path;
}

void BM_ParseNetlist(benchmark::State& state) {
  const auto path = schematic_file(static_cast<int>(state.range(0)));
  // Declared outside the loop so that the counters can read the last parse. Replacing the previous
  // result is therefore part of the timed work.
  murdal::adapters::NetlistResult result;
  for (auto _ : state) {
    result = murdal::adapters::parse_netlist(path);
    benchmark::DoNotOptimize(result);
  }
  // The file holds three pins per symbol and one net name per two symbols, 60,000 and 10,000 at
  // the smaller size, figures to hold these counters against.
  state.counters["pins"] = static_cast<double>(result.positioned_pin_count);
  state.counters["nets"] = static_cast<double>(result.nets.size());
  state.counters["connections"] = static_cast<double>(result.connections.size());
  state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(path));
}
BENCHMARK(BM_ParseNetlist)->Arg(20'000)->Arg(40'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
