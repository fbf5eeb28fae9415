// A small project folder in a fresh temporary directory: BOM, FMEA workbook,
// schematic and .murdal.yml, on which five of the six checks fire. Shared by
// the service and command-line tests.
#pragma once

#include <xlsxwriter.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "temp_files.hpp"

namespace murdal::testing {

// Rows of text; cells that spell a whole number are written as numbers.
inline void write_workbook(const std::filesystem::path& path,
                           const std::vector<std::vector<std::string>>& rows) {
  lxw_workbook* wb = workbook_new(path.c_str());
  lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    for (std::size_t c = 0; c < rows[r].size(); ++c) {
      const std::string& cell = rows[r][c];
      if (cell.empty()) continue;
      const auto row = static_cast<lxw_row_t>(r);
      const auto col = static_cast<lxw_col_t>(c);
      bool number = cell.find_first_not_of("0123456789") == std::string::npos;
      if (number) {
        worksheet_write_number(ws, row, col, std::stod(cell), nullptr);
      } else {
        worksheet_write_string(ws, row, col, cell.c_str(), nullptr);
      }
    }
  }
  if (workbook_close(wb) != LXW_NO_ERROR) throw std::runtime_error("cannot write workbook");
}

inline const char* kSmallConfig =
    "version: \"0.3\"\n"
    "project:\n"
    "  name: mini-psu\n"
    "inputs:\n"
    "  bom: bom.csv\n"
    "  fmea: dfmea.xlsx\n"
    "  netlist: board.kicad_sch\n";

// Components U1, R1, C1, D1; FMEA rows F-001..F-004. Findings: COVERAGE_GAP D1,
// COMPONENT_MISMATCH C1, ORPHAN_FMEA Q9, SEVERITY_NO_CONTROL F-003,
// CONNECTIVITY_GAP U1→C1 (net VIN). Score 54, FAIL.
inline void write_small_project(const std::filesystem::path& root,
                                const std::string& config = kSmallConfig) {
  write_text(root / ".murdal.yml", config);
  write_text(root / "bom.csv",
             "Reference,Value,Part Number,Footprint\n"
             "U1,LM2596,LM2596S-5.0,TO-263-5\n"
             "R1,10k,RC0603FR-0710KL,0603\n"
             "C1,100uF,EEE-FK1V101P,CP_8x10\n"
             "D1,SS34,SS34-E3/57T,SMA\n");
  write_workbook(root / "dfmea.xlsx",
                 {{"ID", "Item", "Function", "Failure Mode", "Effect", "Cause", "S", "O", "D", "AP",
                   "Prevention Control", "Detection Control", "Linked Components"},
                  {"F-001", "Regulator LM2596S", "Regulate 5V", "No output", "Board unpowered",
                   "Thermal", "7", "3", "4", "M", "Derating", "Power-on test", "U1"},
                  {"F-002", "R1", "Set feedback", "Open", "Output drifts", "Crack", "5", "2", "5",
                   "L", "", "ICT", "R1"},
                  {"F-003", "Bulk capacitor", "Hold input", "Short", "Input fuse blows", "Aging",
                   "8", "3", "8", "H", "Rated 35V", "", "C1"},
                  {"F-004", "Q9", "Reverse protection", "Stuck on", "No protection", "ESD", "3",
                   "2", "3", "L", "", "Visual", "Q9"}});
  write_text(root / "board.kicad_sch",
             "(kicad_sch (version 20211123) (generator eeschema)\n"
             "  (label \"VIN\" (at 100 50 0) (effects (font (size 1.27 1.27))))\n"
             "  (symbol (lib_id \"Regulator_Switching:LM2596S-5\") (at 110 60 0) (unit 1)\n"
             "    (property \"Reference\" \"U1\" (id 0) (at 110 55 0))\n"
             "    (pin \"1\" (at 100 51 180))\n"
             "    (pin \"2\" (at 120 60 0))\n"
             "  )\n"
             "  (symbol (lib_id \"Device:C\") (at 100 45 0) (unit 1)\n"
             "    (property \"Reference\" \"C1\" (id 0) (at 102 45 0))\n"
             "    (pin \"1\" (at 100 49 90))\n"
             "    (pin \"2\" (at 100 40 270))\n"
             "  )\n"
             ")\n");
}

// A KiCad 7 hierarchy whose one sheet file (io/part.kicad_sch) is placed twice: sheet "left"
// names its resistors R1 and R3, sheet "right" R2 and R4; R5 on the root meets R3 and R4 on
// the global net BIAS. The schematic is the BOM too, and the FMEA covers none of them
// (COVERAGE_GAP for each, CONNECTIVITY_GAP for each pair on BIAS).
inline void write_two_instance_project(const std::filesystem::path& root) {
  write_text(root / ".murdal.yml",
             "version: \"0.3\"\ninputs:\n  bom: root.kicad_sch\n  fmea: dfmea.xlsx\n"
             "  netlist: root.kicad_sch\n");
  write_workbook(root / "dfmea.xlsx",
                 {{"ID", "Item", "Function", "Failure Mode", "Effect", "Cause", "S", "O", "D",
                   "Prevention Control", "Detection Control", "Linked Components"},
                  {"F-001", "Divider", "Divide", "Open", "No bias", "Crack", "5", "2", "3",
                   "Derating", "ICT", "Q1"}});
  const std::string lib = R"((lib_symbols (symbol "T:R" (property "Reference" "R")
      (symbol "R_0_1" (rectangle (start -1 -2) (end 1 2)))
      (symbol "R_1_1"
        (pin passive line (at 0 3.81 270) (length 1.27) (name "~") (number "1"))
        (pin passive line (at 0 -3.81 90) (length 1.27) (name "~") (number "2")))))
)";
  write_text(root / "root.kicad_sch", "(kicad_sch (version 20231120) (uuid \"r00t\")\n" + lib +
                                          R"((sheet (at 0 0) (size 10 10) (uuid "s1")
    (property "Sheetname" "left") (property "Sheetfile" "io/part.kicad_sch"))
  (sheet (at 0 50) (size 10 10) (uuid "s2")
    (property "Sheetname" "right") (property "Sheetfile" "io/part.kicad_sch"))
  (symbol (lib_id "T:R") (at 100 100 0) (uuid "u5") (property "Reference" "R5" (at 102 100 0)))
  (global_label "BIAS" (shape input) (at 100 96.19 0)))
)");
  std::filesystem::create_directories(root / "io");
  write_text(root / "io" / "part.kicad_sch", "(kicad_sch (version 20231120) (uuid \"p\")\n" + lib +
                                                 R"((symbol (lib_id "T:R") (at 20 20 0) (uuid "u1")
    (property "Reference" "R?" (at 22 20 0))
    (property "Value" "10k" (at 22 22 0))
    (instances (project "demo"
      (path "/r00t/s1" (reference "R1") (unit 1))
      (path "/r00t/s2" (reference "R2") (unit 1)))))
  (symbol (lib_id "T:R") (at 40 20 0) (uuid "u2")
    (property "Reference" "R?" (at 42 20 0))
    (property "Value" "22k" (at 42 22 0))
    (instances (project "demo"
      (path "/r00t/s1" (reference "R3") (unit 1))
      (path "/r00t/s2" (reference "R4") (unit 1)))))
  (global_label "BIAS" (shape input) (at 40 16.19 0)))
)");
}

}  // namespace murdal::testing
