// Writes the design FMEA workbook of the example project:
//   example_gen examples/power-board/dfmea.xlsx
// The worksheet has the shape engineers keep: a title row, a blank row, then
// the AIAG & VDA style header. Some rows are wrong on purpose (an outdated
// part, a removed part, a safety row without a test) so the gate has findings.
#include <xlsxwriter.h>

#include <cstdio>
#include <string>
#include <vector>

#include "fmea_columns.hpp"

namespace {

using murdal::bench::kFmeaColumns;
using murdal::bench::kFmeaHeaders;

// Each FMEA line is held as a record whose fields follow the sheet's column order. main() writes a
// title and headings, then copies each record into one row of thirteen cells, and the file comes
// into being only when the workbook is closed. The text fields point at string literals, so a
// record owns nothing and copying one is cheap.
struct Row {
  const char* id;
  const char* item;
  const char* function;
  const char* failure_mode;
  const char* effect;
  const char* cause;
  // Kept as integers so that columns 6 to 8 become numeric cells rather than text.
  int s, o, d;
  const char* ap;
  const char* prevention;
  // An empty string, not a null pointer, stands for a missing control: main() dereferences the
  // first character to test for it.
  const char* detection;
  // All references share one cell, and the separators differ between rows: "R3, R4", "U4; R5" and
  // "R6 D4 R7 D5".
  const char* linked;
};

// Table order is sheet order. The initialisers are positional, and most fields are plain strings,
// so two swapped texts still compile and simply land under the wrong headings.
const std::vector<Row> kRows = {
    {"F-001", "DC jack PJ-102AH", "Accept 24 V supply", "Intermittent contact",
     "Board resets under vibration", "Worn spring contact", 6, 3, 4, "M", "Jack rated 5 A",
     "Vibration test", "J1"},
    {"F-002", "Fuse 2A", "Interrupt overload current", "Fails to open under overload",
     "J1 and input traces overheat; fire risk", "Wrong fuse rating fitted", 9, 2, 8, "H",
     "Fuse selected per IEC 60127", "", "F1"},
    {"F-003", "Load switch SI2301", "Switch 5 V output", "Fails short", "Output cannot be disabled",
     "Gate oxide damage", 5, 2, 5, "L", "", "Functional test", "Q2"},
    {"F-004", "TVS SMBJ26A", "Clamp input surges", "Short circuit", "F1 blows; board unpowered",
     "Surge above rating", 6, 2, 3, "L", "SMBJ26A rated for 600 W", "Surge test IEC 61000-4-5",
     "D1"},
    {"F-005", "Reverse protection MOSFET DMP3098L", "Pass input current", "Open",
     "No VIN to U1 and C1; board unpowered", "Die attach crack", 7, 2, 3, "M",
     "Derated to 50 % current", "Power-on test", "Q1"},
    {"F-006", "Reverse protection MOSFET DMP3098L", "Block reverse input", "Fails short",
     "U1 damaged by reverse input", "ESD during assembly", 8, 2, 4, "H", "ESD handling",
     "Reverse polarity test", "Q1"},
    {"F-007", "Gate network 100k / BZT52C12", "Limit Q1 gate voltage", "Zener open",
     "Q1 gate overvoltage; MOSFET failure", "Solder joint open", 7, 2, 4, "M", "AOI",
     "Gate voltage check at ICT", "R1, D2"},
    {"F-008", "Bulk capacitor 100uF", "Buffer input", "Capacitance loss",
     "Input ripple rises; U1 dropout", "Electrolyte dry-out", 5, 3, 4, "M", "105 C rated part",
     "Ripple measurement", "C1"},
    {"F-009", "Input ceramic 1uF", "Decouple input", "Crack short", "F1 blows", "Board flex", 6, 2,
     5, "M", "Flex-free placement rule", "ICT capacitance", "C2"},
    {"F-010", "Buck regulator MP2307", "Regulate 5 V", "Output overvoltage",
     "+5V rail overstresses U2 and U4", "Feedback pin open", 8, 2, 3, "H", "Fixed-output part",
     "5 V rail limit test", "U1"},
    {"F-011", "Inductor 33uH", "Store switching energy", "Saturation",
     "Current spike in U1 switch and D3; ripple on C3", "Undersized core", 6, 2, 4, "M",
     "Saturation current 4.5 A", "Load step test", "L1"},
    {"F-012", "Catch diode SS54", "Freewheel inductor current", "Open",
     "U1 switch node overshoot; regulator damage", "Thermal fatigue", 7, 2, 4, "M",
     "Copper pour for cooling", "Switch node waveform check", "D3"},
    {"F-013", "Output capacitor 220uF", "Smooth 5 V", "ESR rise", "Output ripple above 50 mV",
     "Electrolyte dry-out", 5, 3, 4, "M", "Low-ESR series", "Ripple measurement", "C3"},
    {"F-014", "Output ceramic 100nF", "Filter HF noise", "Open", "HF noise on +5V", "Tombstoning",
     3, 2, 5, "L", "AOI", "EMC pre-scan", "C4"},
    {"F-015", "LDO AMS1117-3.3", "Regulate 3.3 V", "Output drift", "U3 brown-out resets",
     "Overheating", 7, 2, 3, "M", "Thermal pad", "3.3 V rail limit test", "U2"},
    {"F-016", "LDO input capacitor 10uF", "Stabilise LDO input", "Open", "U2 unstable",
     "Solder joint open", 5, 2, 5, "M", "AOI", "ICT capacitance", "C5"},
    {"F-017", "LDO output capacitor 22uF", "Stabilise LDO output", "Open",
     "U2 oscillates; U3 resets", "Solder joint open", 6, 2, 5, "M", "AOI", "Load step test", "C6"},
    {"F-018", "Supervisor MCU STM32G031K8T6", "Monitor rails and report faults", "Firmware hang",
     "No fault reporting; LEDs frozen", "Software defect", 5, 3, 3, "M", "Code review",
     "Watchdog test", "U3"},
    {"F-019", "Decoupling 100nF", "Decouple MCU supply", "Open", "U3 resets on load steps",
     "Tombstoning", 4, 2, 5, "L", "AOI", "ICT capacitance", "C7"},
    {"F-020", "Reset pull-up 10k", "Hold NRST high", "Open", "U3 stays in reset",
     "Solder joint open", 5, 2, 3, "L", "AOI", "Power-on test", "R2"},
    {"F-021", "VIN sense divider 47k / 4.7k", "Scale VIN for ADC", "Resistor drift high",
     "U3 under-reads input voltage; undervoltage fault missed", "Moisture", 6, 2, 4, "M",
     "1 % thin-film parts", "Calibration at EOL test", "R3, R4"},
    {"F-022", "Current monitor INA219 with 0R1 shunt", "Measure output current", "Offset error",
     "Overcurrent fault missed", "Shunt solder voids", 6, 2, 4, "M", "Kelvin layout",
     "Calibration at EOL test", "U4; R5"},
    {"F-023", "Status LEDs 1k / LED_Green / LED_Red", "Show power-good and fault", "LED open",
     "No status indication", "ESD", 2, 2, 6, "L", "", "Visual inspection", "R6 D4 R7 D5"},
    {"F-024", "Output connector Conn_01x04", "Deliver 5 V to the load", "Pin short to GND",
     "+5V short; U1 current limit", "Bent pin", 6, 2, 4, "M", "Keyed housing", "Continuity test",
     "J2"},
    {"F-025", "SWD header Conn_01x05", "Program the MCU", "Bent pin", "U3 cannot be programmed",
     "Handling", 3, 2, 2, "L", "", "Programming at EOL", "J3"},
};

}  // namespace

int main(int argc, char** argv) {
  // Exit code 2 means wrong usage; 1 means the workbook could not be created or written.
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.xlsx\n", argv[0]);
    return 2;
  }
  // This only builds the workbook in memory. An output path that cannot be written shows up at
  // workbook_close, not here.
  lxw_workbook* wb = workbook_new(argv[1]);
  if (wb == nullptr) {
    std::fprintf(stderr, "cannot create %s\n", argv[1]);
    return 1;
  }
  // A fixed creation time keeps the committed workbook byte-for-byte reproducible.
  lxw_doc_properties properties = {};
  properties.title = const_cast<char*>("Design FMEA - 24 V power board");
  // Left at zero, this field would make the library stamp the current time, and two runs would
  // give different bytes.
  properties.created = 1770854400;  // 2026-02-12T00:00:00Z
  workbook_set_properties(wb, &properties);
  lxw_worksheet* ws = workbook_add_worksheet(wb, "DFMEA");
  // Formats belong to the workbook and are released with it, so none is freed here.
  lxw_format* title = workbook_add_format(wb);
  format_set_bold(title);
  format_set_font_size(title, 14);
  lxw_format* header = workbook_add_format(wb);
  format_set_bold(header);
  format_set_bg_color(header, 0xD9E1F2);
  format_set_border(header, LXW_BORDER_THIN);
  format_set_text_wrap(header);
  lxw_format* cell = workbook_add_format(wb);
  format_set_border(cell, LXW_BORDER_THIN);
  format_set_text_wrap(cell);
  // Wrapped texts make rows several lines tall; top alignment keeps short cells level with the
  // first line of long ones.
  format_set_align(cell, LXW_ALIGN_VERTICAL_TOP);

  worksheet_write_string(ws, 0, 0, "Design FMEA - 24 V power board, rev C", title);
  // Row indexes count from zero, so 2 is the third row and index 1 stays blank. The frozen pane
  // and the first data row both derive from this value.
  const int header_row = 2;
  for (lxw_col_t c = 0; c < kFmeaColumns; ++c)
    worksheet_write_string(ws, header_row, c, kFmeaHeaders[c], header);
  // One width per heading, in character units. The loop below uses a literal 13, so a new column
  // needs a new width and a new bound, while the heading loop follows kFmeaColumns by itself.
  const double widths[] = {8, 30, 26, 24, 40, 24, 5, 5, 5, 5, 24, 26, 18};
  for (lxw_col_t c = 0; c < 13; ++c) worksheet_set_column(ws, c, c, widths[c], nullptr);
  // Freezes the rows above index 3 and the first two columns, so the headings, ID and Item stay in
  // view while scrolling.
  worksheet_freeze_panes(ws, header_row + 1, 2);

  // With the header at 2 the first record goes to index 3, which a spreadsheet shows as row 4; the
  // 25 records end at row 28.
  int r = header_row + 1;
  for (const Row& row : kRows) {
    // The order here must match the first six headings, because the array index is also the column
    // number.
    const char* texts[] = {row.id, row.item, row.function, row.failure_mode, row.effect, row.cause};
    for (lxw_col_t c = 0; c < 6; ++c) worksheet_write_string(ws, r, c, texts[c], cell);
    worksheet_write_number(ws, r, 6, row.s, cell);
    worksheet_write_number(ws, r, 7, row.o, cell);
    worksheet_write_number(ws, r, 8, row.d, cell);
    worksheet_write_string(ws, r, 9, row.ap, cell);
    // An empty control is left blank, as engineers leave it.
    if (*row.prevention)
      worksheet_write_string(ws, r, 10, row.prevention, cell);
    else
      worksheet_write_blank(ws, r, 10, cell);
    // F-002 takes the blank branch: it has severity 9 and no detection text. The blank is still
    // written with the cell format, so the border stays unbroken.
    if (*row.detection)
      worksheet_write_string(ws, r, 11, row.detection, cell);
    else
      worksheet_write_blank(ws, r, 11, cell);
    worksheet_write_string(ws, r, 12, row.linked, cell);
    ++r;
  }
  // Closing assembles and writes the file, then frees the workbook with its sheets and formats,
  // even when it fails. Neither wb nor ws may be used after this call.
  if (workbook_close(wb) != LXW_NO_ERROR) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
