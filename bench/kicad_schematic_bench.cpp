// Speed of the KiCad schematic connectivity reader: the largest demo (video, 8 sheets) and
// generated real-format schematics of 20,000 and 40,000 symbols with two wires per symbol.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "adapters/kicad_schematic.hpp"

namespace {

namespace fs = std::filesystem;

const fs::path kVideo = "/usr/share/kicad/demos/video/video.kicad_sch";

// The prefix and twelve zero-padded digits make 36 characters, so 40 bytes also hold the
// terminator while n has at most twelve digits.
std::string uuid(long n) {
  char text[40];
  std::snprintf(text, sizeof text, "00000000-0000-0000-0000-%012ld", n);
  return text;
}

// Works in integers so that points meant to coincide print the same digits. The sign is split off
// first because -5000 / 10000 is 0 and would lose it: -5000 gives -0.5000, 38100 gives 3.8100.
std::string mm(long units) {  // 0.0001 mm
  std::string sign = units < 0 ? "-" : "";
  units = units < 0 ? -units : units;
  char text[32];
  std::snprintf(text, sizeof text, "%s%ld.%04ld", sign.c_str(), units / 10000, units % 10000);
  return text;
}

// Resistors in rows; each pin 1 has a stub wire up and a wire across to the next stub, so
// groups of four resistors share a net, one local label per group.
fs::path generate(long symbols) {
  fs::path file =
      fs::temp_directory_path() / ("murdal_bench_" + std::to_string(symbols) + ".kicad_sch");
  // A file left by an earlier run is reused as it is, so a change to the generator takes effect
  // only once the old file is deleted.
  if (fs::exists(file)) return file;
  std::ofstream out(file);
  out << "(kicad_sch (version 20211123) (generator eeschema)\n  (uuid " << uuid(0)
      << ")\n  (paper \"A0\")\n  (lib_symbols\n"
         "    (symbol \"Device:R\" (pin_numbers hide) (pin_names (offset 0)) (in_bom yes) "
         "(on_board yes)\n"
         "      (property \"Reference\" \"R\" (id 0) (at 2.032 0 90))\n"
         "      (symbol \"R_1_1\"\n"
         "        (pin passive line (at 0 3.81 270) (length 1.27) (name \"~\" (effects (font (size "
         "1.27 1.27)))) (number \"1\" (effects (font (size 1.27 1.27)))))\n"
         "        (pin passive line (at 0 -3.81 90) (length 1.27) (name \"~\" (effects (font (size "
         "1.27 1.27)))) (number \"2\" (effects (font (size 1.27 1.27)))))\n"
         "      )\n    )\n  )\n";
  // Symbols stand 5.08 mm apart and rows 15.24 mm. A row length divisible by four keeps each group
  // of four on one row.
  const long pitch = 50800, row_pitch = 152400, per_row = 100;
  // Wires and labels use 2.25 ids per symbol, 90,000 at 40,000 symbols, which stays below the
  // symbol ids from 1,000,000 and the pin ids from 2,000,000.
  long id = 1;
  for (long i = 0; i < symbols; ++i) {
    long x = 100000 + (i % per_row) * pitch, y = 100000 + (i / per_row) * row_pitch;
    // Sheet y grows downwards but library y upwards, so pin 1 at +3.81 lies 3.81 mm above the
    // symbol's origin. For symbol 0, y is 10.0000, top 6.1900 and stub 3.6500.
    long top = y - 38100, stub = top - 25400;
    out << "  (wire (pts (xy " << mm(x) << " " << mm(top) << ") (xy " << mm(x) << " " << mm(stub)
        << "))\n    (stroke (width 0) (type default) (color 0 0 0 0))\n    (uuid " << uuid(id++)
        << ")\n  )\n";
    // The last wire of a group stops half a pitch out. A full pitch would end on the next group's
    // stub and join the two nets.
    long reach = (i % 4 == 3) ? 25400 : pitch;
    out << "  (wire (pts (xy " << mm(x) << " " << mm(stub) << ") (xy " << mm(x + reach) << " "
        << mm(stub) << "))\n    (stroke (width 0) (type default) (color 0 0 0 0))\n    (uuid "
        << uuid(id++) << ")\n  )\n";
    if (i % 4 == 0) {
      out << "  (label \"N" << i / 4 << "\" (at " << mm(x) << " " << mm(stub)
          << " 0)\n    (effects (font (size 1.27 1.27)) (justify left bottom))\n    (uuid "
          << uuid(id++) << ")\n  )\n";
    }
  }
  // The positions must follow the same formula as in the wire loop, or the pins no longer meet the
  // wire ends. Pin 2 gets no wire.
  for (long i = 0; i < symbols; ++i) {
    long x = 100000 + (i % per_row) * pitch, y = 100000 + (i / per_row) * row_pitch;
    out << "  (symbol (lib_id \"Device:R\") (at " << mm(x) << " " << mm(y)
        << " 0) (unit 1)\n    (in_bom yes) (on_board yes)\n    (uuid " << uuid(1000000 + i)
        << ")\n    (property \"Reference\" \"R" << i + 1 << "\" (id 0) (at " << mm(x + 20320) << " "
        << mm(y) << " 90))\n    (property \"Value\" \"10k\" (id 1) (at " << mm(x) << " " << mm(y)
        << " 90))\n    (property \"Footprint\" \"Resistor_SMD:R_0603_1608Metric\" (id 2) (at "
        << mm(x) << " " << mm(y) << " 90)\n      (effects (font (size 1.27 1.27)) hide)\n    )\n"
        << "    (pin \"1\" (uuid " << uuid(2000000 + 2 * i) << "))\n    (pin \"2\" (uuid "
        << uuid(2000001 + 2 * i) << "))\n  )\n";
  }
  out << "  (sheet_instances\n    (path \"/\" (page \"1\"))\n  )\n  (symbol_instances\n";
  // Each path repeats the uuid given to the placed symbol above, which ties the instance to it.
  for (long i = 0; i < symbols; ++i) {
    out << "    (path \"/" << uuid(1000000 + i) << "\"\n      (reference \"R" << i + 1
        << "\") (unit 1) (value \"10k\") (footprint \"Resistor_SMD:R_0603_1608Metric\")\n    )\n";
  }
  out << "  )\n)\n";
  // The stream's destructor flushes and closes the file on return, before the caller reads it.
  return file;
}

void BM_VideoDemo(benchmark::State& state) {
  if (!fs::exists(kVideo)) {
    state.SkipWithError("kicad-demos not installed");
    return;
  }
  for (auto _ : state) {
    auto result = murdal::adapters::read_kicad_schematic(kVideo, false);
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_VideoDemo)->Unit(benchmark::kMillisecond);

void BM_GeneratedSchematic(benchmark::State& state) {
  // Generating the file stays outside the timed loop.
  fs::path file = generate(state.range(0));
  std::size_t connections = 0;
  for (auto _ : state) {
    auto result = murdal::adapters::read_kicad_schematic(file, false);
    connections = result.connections.size();
    benchmark::DoNotOptimize(result);
  }
  state.counters["connections"] = static_cast<double>(connections);
  state.counters["MB"] = static_cast<double>(fs::file_size(file)) / 1e6;
}
// Symbols; wires are twice as many.
BENCHMARK(BM_GeneratedSchematic)->Arg(20000)->Arg(40000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
