// Writes a large project for timing `murdal check`:
//   project_gen DIR N
// N components, N FMEA rows, N/2 schematic symbols and N/4 labels, with
// findings of all six checks spread evenly through the data.
#include <xlsxwriter.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fmea_columns.hpp"

namespace {

namespace fs = std::filesystem;
using murdal::bench::kFmeaColumns;
using murdal::bench::kFmeaHeaders;

const char* kPrefixes[] = {"R", "C", "U", "D", "L", "Q"};

std::string reference(long i) { return kPrefixes[i % 6] + std::to_string(i + 1); }
std::string value(long i) {
  char buf[24];  // room for any long
  std::snprintf(buf, sizeof buf, "V%07ld", i);
  return buf;
}

// Every 10th row names a part missing from the BOM: ORPHAN_FMEA, and its own
// part stays uncovered (COVERAGE_GAP).
bool orphan_row(long i) { return i % 10 == 9; }
bool outdated_item(long i) { return i % 7 == 6; }           // COMPONENT_MISMATCH
bool safety_without_test(long i) { return i % 13 == 12; }   // SAFETY_NO_TEST + SEVERITY_NO_CONTROL
bool high_without_control(long i) { return i % 11 == 10; }  // SEVERITY_NO_CONTROL
bool uncovered_pair(long pair) { return pair % 5 == 4; }    // CONNECTIVITY_GAP

void write_bom(const fs::path& path, long n) {
  std::ofstream out(path);
  out << "Reference,Value,Footprint,Part Number,Description\n";
  for (long i = 0; i < n; ++i) {
    out << reference(i) << ',' << value(i) << ",R_0603,PN-" << value(i) << ",Part " << i << '\n';
  }
}

bool write_fmea(const fs::path& path, long n) {
  lxw_workbook_options options = {};
  options.constant_memory = LXW_TRUE;
  lxw_workbook* wb = workbook_new_opt(path.c_str(), &options);
  if (wb == nullptr) return false;
  lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
  for (lxw_col_t c = 0; c < kFmeaColumns; ++c)
    worksheet_write_string(ws, 0, c, kFmeaHeaders[c], nullptr);
  for (long i = 0; i < n; ++i) {
    lxw_row_t r = static_cast<lxw_row_t>(i + 1);
    std::string item = outdated_item(i) ? "Part outdated" : "Part " + value(i);
    // The first part of a connected pair names its partner in the effect,
    // which ties the pair together, except for the uncovered pairs.
    std::string effect = "Loss of function";
    if (i < n / 2 && i % 2 == 0 && !uncovered_pair(i / 2)) effect += " at " + reference(i + 1);
    bool no_control = safety_without_test(i) || high_without_control(i);
    int severity = safety_without_test(i) ? 9 : high_without_control(i) ? 8 : 5;
    std::string linked = orphan_row(i) ? "X" + std::to_string(i + 1) : reference(i);
    worksheet_write_string(ws, r, 0, ("F-" + std::to_string(i + 1)).c_str(), nullptr);
    worksheet_write_string(ws, r, 1, item.c_str(), nullptr);
    worksheet_write_string(ws, r, 2, "Function", nullptr);
    worksheet_write_string(ws, r, 3, ("Mode " + std::to_string(i)).c_str(), nullptr);
    worksheet_write_string(ws, r, 4, effect.c_str(), nullptr);
    worksheet_write_string(ws, r, 5, "Cause", nullptr);
    worksheet_write_number(ws, r, 6, severity, nullptr);
    worksheet_write_number(ws, r, 7, 3, nullptr);
    worksheet_write_number(ws, r, 8, 4, nullptr);
    worksheet_write_string(ws, r, 9, "M", nullptr);
    worksheet_write_string(ws, r, 10, "Design rule", nullptr);
    if (!no_control) {
      worksheet_write_string(ws, r, 11, ("Test " + std::to_string(i)).c_str(), nullptr);
    }
    worksheet_write_string(ws, r, 12, linked.c_str(), nullptr);
  }
  return workbook_close(wb) == LXW_NO_ERROR;
}

// Symbols of the first N/2 parts on a grid, two pins each; one label between
// each pair of neighbours (2k, 2k+1), 1.27 from both pins and far from others.
void write_schematic(const fs::path& path, long n) {
  std::ofstream out(path);
  out << "(kicad_sch (version 20211123) (generator project_gen)\n";
  const long symbols = n / 2;
  const long per_row = 200;
  auto x_of = [&](long k) { return 25.4 + static_cast<double>(k % per_row) * 20.32; };
  auto y_of = [&](long k) { return 25.4 + static_cast<double>(k / per_row) * 20.32; };
  char buf[256];
  for (long pair = 0; pair < symbols / 2; ++pair) {
    long k = 2 * pair;
    std::snprintf(buf, sizeof buf,
                  "  (label \"N%ld\" (at %.2f %.2f 0) (effects (font (size 1.27 1.27))))\n", pair,
                  x_of(k) + 10.16, y_of(k));
    out << buf;
  }
  for (long k = 0; k < symbols; ++k) {
    double x = x_of(k), y = y_of(k);
    std::snprintf(buf, sizeof buf,
                  "  (symbol (lib_id \"Device:R\") (at %.2f %.2f 0) (unit 1)\n"
                  "    (property \"Reference\" \"%s\" (id 0) (at %.2f %.2f 0))\n",
                  x, y, reference(k).c_str(), x, y - 5.08);
    out << buf;
    std::snprintf(buf, sizeof buf,
                  "    (pin \"1\" (at %.2f %.2f 0))\n    (pin \"2\" (at %.2f %.2f 0))\n  )\n",
                  x - 8.89, y, x + 8.89, y);
    out << buf;
  }
  out << ")\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s DIR N\n", argv[0]);
    return 2;
  }
  fs::path dir = argv[1];
  long n = std::atol(argv[2]);
  if (n < 4) {
    std::fprintf(stderr, "N must be at least 4\n");
    return 2;
  }
  fs::create_directories(dir);
  write_bom(dir / "bom.csv", n);
  if (!write_fmea(dir / "dfmea.xlsx", n)) {
    std::fprintf(stderr, "cannot write the workbook\n");
    return 1;
  }
  write_schematic(dir / "board.kicad_sch", n);
  std::ofstream(dir / ".murdal.yml") << "project:\n  name: bench-" << n
                                     << "\ninputs:\n  bom: bom.csv\n  fmea: dfmea.xlsx\n"
                                        "  netlist: board.kicad_sch\n";
  return 0;
}
