// Makes a second revision of an example project for `murdal review`:
//   review_example_gen OLD_BOM.csv OLD_FMEA.xlsx OUT_DIR
// reads the old revision with the product's readers, applies a fixed set of
// engineering changes to the records and writes OUT_DIR/bom.csv and
// OUT_DIR/<same workbook name>. The changes are chosen so that every change
// rule has something to say:
//   - a new regulator U99 that no FMEA row covers (TRACE_NEW_COMPONENT);
//   - new parts C99 and R99 with a new FMEA row covering them: C99 named in
//     its item text, R99 in its linked components (no finding);
//   - a new part number for a part of a safety-relevant row, whose
//     requirements are listed (SAFETY_REQ_TEST, one per requirement);
//   - a severity raised to 8 with the detection control left alone
//     (SEVERITY_CONTROL_REVIEW);
//   - an occurrence rating changed (a general row change, no finding);
//   - one part that no row links removed (no finding).
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#if __has_include(<xlsxwriter.h>)
#include <xlsxwriter.h>
#define HAVE_XLSXWRITER 1
#endif

#include "adapters/bom.hpp"
#include "fmea_columns.hpp"
#include "parsers/fmea_excel.hpp"

namespace fs = std::filesystem;
using murdal::models::Component;
using murdal::models::ComponentFields;
using murdal::models::FMEAItem;

namespace {

[[noreturn]] void fail(const std::string& why) {
  std::cerr << "review_example_gen: " << why << "\n";
  std::exit(1);
}

std::string join(const std::vector<std::string>& parts, const char* sep) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : sep) + p;
  return out;
}

std::string csv_field(const std::string& s) {
  bool quote = s.find_first_of(",\"\r\n") != std::string::npos ||
               (!s.empty() && (s.front() == ' ' || s.back() == ' '));
  if (!quote) return s;
  std::string out = "\"";
  for (char c : s) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

void write_bom(const fs::path& path, const std::vector<Component>& parts) {
  std::vector<std::string> extra_keys;
  for (const auto& c : parts)
    for (const auto& [k, v] : c.extra_fields)
      if (std::find(extra_keys.begin(), extra_keys.end(), k) == extra_keys.end())
        extra_keys.push_back(k);
  std::ofstream out(path, std::ios::binary);
  std::vector<std::string> header = {"Reference",    "Value",       "Category", "Part Number",
                                     "Manufacturer", "Description", "Footprint"};
  header.insert(header.end(), extra_keys.begin(), extra_keys.end());
  std::vector<std::string> cells;
  for (const auto& h : header) cells.push_back(csv_field(h));
  out << join(cells, ",") << "\n";
  for (const auto& c : parts) {
    cells = {c.reference,    c.value,       c.category, c.part_number,
             c.manufacturer, c.description, c.footprint};
    for (const auto& k : extra_keys) {
      auto it = c.extra_fields.find(k);
      cells.push_back(it == c.extra_fields.end() ? "" : it->second);
    }
    for (auto& cell : cells) cell = csv_field(cell);
    out << join(cells, ",") << "\n";
  }
  if (!out) fail("cannot write " + path.string());
}

void write_fmea(const fs::path& path, const std::vector<FMEAItem>& rows) {
#ifdef HAVE_XLSXWRITER
  lxw_workbook* wb = workbook_new(path.c_str());
  if (!wb) fail("cannot create " + path.string());
  lxw_worksheet* ws = workbook_add_worksheet(wb, "DFMEA");
  for (lxw_col_t c = 0; c < murdal::bench::kFmeaColumns; ++c)
    worksheet_write_string(ws, 0, c, murdal::bench::kFmeaHeaders[c], nullptr);
  worksheet_write_string(ws, 0, murdal::bench::kFmeaColumns, "Requirement ID", nullptr);
  lxw_row_t r = 1;
  for (const auto& row : rows) {
    auto text = [&](lxw_col_t col, const std::string& s) {
      if (!s.empty()) worksheet_write_string(ws, r, col, s.c_str(), nullptr);
    };
    text(0, row.id);
    text(1, row.item);
    text(2, row.function);
    text(3, row.failure_mode);
    text(4, row.failure_effect);
    text(5, row.failure_cause);
    worksheet_write_number(ws, r, 6, static_cast<double>(row.severity), nullptr);
    worksheet_write_number(ws, r, 7, static_cast<double>(row.occurrence), nullptr);
    worksheet_write_number(ws, r, 8, static_cast<double>(row.detection), nullptr);
    text(9, row.ap);
    text(10, row.prevention_control);
    text(11, row.detection_control);
    text(12, join(row.linked_components, ", "));
    text(13, join(row.requirement_ids, "; "));
    ++r;
  }
  if (workbook_close(wb) != LXW_NO_ERROR) fail("cannot write " + path.string());
#else
  fail("built without libxlsxwriter");
#endif
}

const Component* find_part(const std::vector<Component>& parts, const std::string& ref) {
  for (const auto& c : parts)
    if (c.reference == ref) return &c;
  return nullptr;
}

bool links_a_bom_part(const FMEAItem& row, const std::vector<Component>& parts) {
  return std::any_of(row.linked_components.begin(), row.linked_components.end(),
                     [&](const std::string& ref) { return find_part(parts, ref) != nullptr; });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) fail("usage: review_example_gen OLD_BOM.csv OLD_FMEA.xlsx OUT_DIR");
  fs::path old_bom = argv[1], old_fmea = argv[2], out_dir = argv[3];
  std::vector<Component> parts;
  std::vector<FMEAItem> rows;
  try {
    parts = murdal::adapters::parse_bom(old_bom);
    rows = murdal::parsers::parse_fmea_excel(old_fmea);
  } catch (const std::exception& e) {
    fail(e.what());
  }

  // The safety-relevant row whose part changes: the first one linking a BOM
  // part, else the first row linking a BOM part, raised to severity 9.
  auto safety = std::find_if(rows.begin(), rows.end(), [&](const FMEAItem& r) {
    return r.severity >= 9 && links_a_bom_part(r, parts);
  });
  if (safety == rows.end())
    safety = std::find_if(rows.begin(), rows.end(),
                          [&](const FMEAItem& r) { return links_a_bom_part(r, parts); });
  if (safety == rows.end()) fail("no FMEA row links a part of the BOM");
  if (safety->severity < 9) safety->severity = 9;
  safety->safety_relevant = true;
  if (safety->requirement_ids.empty()) safety->requirement_ids = {"REQ-PWR-001", "REQ-PWR-002"};
  std::string changed_ref;
  for (const auto& ref : safety->linked_components)
    if (find_part(parts, ref)) {
      changed_ref = ref;
      break;
    }

  // A severity raised to 8 with the detection control unchanged, and an
  // occurrence change, on two other rows.
  std::set<std::string> touched = {safety->id};
  for (auto& r : rows)
    if (!touched.count(r.id) && r.severity < 8) {
      r.severity = 8;
      touched.insert(r.id);
      break;
    }
  for (auto& r : rows)
    if (!touched.count(r.id)) {
      r.occurrence = r.occurrence < 10 ? r.occurrence + 1 : r.occurrence - 1;
      touched.insert(r.id);
      break;
    }

  std::set<std::string> linked;
  for (const auto& r : rows) linked.insert(r.linked_components.begin(), r.linked_components.end());
  std::vector<Component> new_parts;
  bool removed_one = false;
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
    if (!removed_one && !linked.count(it->reference) && it->reference != changed_ref) {
      removed_one = true;  // the last part no row links
      continue;
    }
    new_parts.insert(new_parts.begin(), *it);
  }
  for (auto& c : new_parts)
    if (c.reference == changed_ref)
      c.part_number = (c.part_number.empty() ? "PN" : c.part_number) + "-Q1";

  new_parts.push_back(
      Component(ComponentFields{.reference = "U99",
                                .value = "TPS7A4701",
                                .category = "IC",
                                .part_number = "TPS7A4701RGWR",
                                .manufacturer = "Texas Instruments",
                                .description = "Low-noise LDO for the ADC reference",
                                .footprint = "VQFN-20"}));
  new_parts.push_back(Component(ComponentFields{.reference = "C99",
                                                .value = "47uF",
                                                .category = "Capacitor",
                                                .part_number = "GRM32ER61C476ME15",
                                                .manufacturer = "Murata",
                                                .description = "Bulk capacitor, 5V rail",
                                                .footprint = "1210"}));
  new_parts.push_back(Component(ComponentFields{.reference = "R99",
                                                .value = "0R",
                                                .category = "Resistor",
                                                .part_number = "RC0603JR-070RL",
                                                .manufacturer = "Yageo",
                                                .description = "Bulk capacitor link",
                                                .footprint = "0603"}));
  // The new row's id follows the sheet's own style (F-001 -> F-900).
  const std::string& first_id = rows.front().id;
  std::size_t dash = first_id.rfind('-');
  FMEAItem bulk;
  bulk.id = (dash == std::string::npos ? std::string("FMEA") : first_id.substr(0, dash)) + "-900";
  bulk.item = "C99 bulk capacitor";
  bulk.function = "Hold up the 5V rail during load steps";
  bulk.failure_mode = "Capacitance loss";
  bulk.failure_effect = "Rail droop resets the controller";
  bulk.failure_cause = "DC-bias derating";
  bulk.severity = 6;
  bulk.occurrence = 3;
  bulk.detection = 3;
  bulk.ap = "M";
  bulk.prevention_control = "DC-bias derated selection";
  bulk.detection_control = "Load-step test";
  bulk.linked_components = {"C99", "R99"};
  rows.push_back(bulk);

  std::error_code ec;
  fs::create_directories(out_dir, ec);
  write_bom(out_dir / "bom.csv", new_parts);
  write_fmea(out_dir / old_fmea.filename(), rows);
  std::cout << "wrote " << (out_dir / "bom.csv").string() << " and "
            << (out_dir / old_fmea.filename()).string() << "\n";
  return 0;
}
