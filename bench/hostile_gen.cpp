// Writes a small project whose inputs ask for a great deal of derived work, for
// bench/hostile_budgets.sh:
//   hostile_gen DIR shared_string MB ROWS  one MB-long shared string as the Item of ROWS rows
//   hostile_gen DIR linked_refs N          one FMEA row linking N references
//   hostile_gen DIR one_net N              N parts with a pin on one net
//   hostile_gen DIR bus_labels N WIDTH     N labels naming a WIDTH-wide bus on one bus wire
//   hostile_gen DIR review_rules RULES N   RULES change rules and N parts added by a revision
// Every case writes bom.csv, dfmea.xlsx and .murdal.yml; the schematic cases
// also board.kicad_sch, the review case new.csv and rules.yaml.
#include <zip.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "fmea_columns.hpp"

namespace {

namespace fs = std::filesystem;
using Rows = std::vector<std::vector<std::string>>;
using murdal::bench::kFmeaColumns;
using murdal::bench::kFmeaHeaders;

std::string xml_escaped(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else
      out += c;
  }
  return out;
}

std::string column_name(std::size_t c) {
  std::string name;
  for (++c; c > 0; c = (c - 1) / 26) name.insert(name.begin(), char('A' + (c - 1) % 26));
  return name;
}

// A workbook of one sheet with every cell a shared string (as Excel writes
// text), each distinct text stored once however many cells use it.
bool write_workbook(const fs::path& path, const Rows& rows) {
  std::map<std::string, std::size_t> index;
  std::vector<const std::string*> strings;
  std::string sheet =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<worksheet "
      "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>";
  for (std::size_t r = 0; r < rows.size(); ++r) {
    sheet += "<row r=\"" + std::to_string(r + 1) + "\">";
    for (std::size_t c = 0; c < rows[r].size(); ++c) {
      if (rows[r][c].empty()) continue;
      auto [it, added] = index.try_emplace(rows[r][c], strings.size());
      if (added) strings.push_back(&it->first);
      sheet += "<c r=\"" + column_name(c) + std::to_string(r + 1) + "\" t=\"s\"><v>" +
               std::to_string(it->second) + "</v></c>";
    }
    sheet += "</row>";
  }
  sheet += "</sheetData></worksheet>";
  std::string sst =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<sst "
      "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";
  for (const std::string* s : strings) sst += "<si><t>" + xml_escaped(*s) + "</t></si>";
  sst += "</sst>";
  const std::string ns = "http://schemas.openxmlformats.org/";
  const std::vector<std::pair<std::string, std::string>> parts = {
      {"[Content_Types].xml",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Types xmlns=\"" + ns +
           "package/2006/content-types\"><Default Extension=\"rels\" "
           "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/><Default "
           "Extension=\"xml\" ContentType=\"application/xml\"/><Override PartName=\"/xl/"
           "workbook.xml\" ContentType=\"application/"
           "vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/><Override "
           "PartName=\"/xl/worksheets/sheet1.xml\" ContentType=\"application/"
           "vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/><Override "
           "PartName=\"/xl/sharedStrings.xml\" ContentType=\"application/"
           "vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml\"/></Types>"},
      {"_rels/.rels", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Relationships xmlns=\"" + ns +
                          "package/2006/relationships\"><Relationship Id=\"rId1\" Type=\"" + ns +
                          "officeDocument/2006/relationships/officeDocument\" "
                          "Target=\"xl/workbook.xml\"/></Relationships>"},
      {"xl/workbook.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<workbook xmlns=\"" + ns +
                              "spreadsheetml/2006/main\" xmlns:r=\"" + ns +
                              "officeDocument/2006/relationships\"><sheets><sheet name=\"DFMEA\" "
                              "sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Relationships xmlns=\"" + ns +
           "package/2006/relationships\"><Relationship Id=\"rId1\" Type=\"" + ns +
           "officeDocument/2006/relationships/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
           "<Relationship Id=\"rId2\" Type=\"" +
           ns +
           "officeDocument/2006/relationships/sharedStrings\" "
           "Target=\"sharedStrings.xml\"/></Relationships>"},
      {"xl/worksheets/sheet1.xml", sheet},
      {"xl/sharedStrings.xml", sst},
  };
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (archive == nullptr) return false;
  for (const auto& [name, text] : parts) {
    zip_source_t* source = zip_source_buffer(archive, text.data(), text.size(), 0);
    if (source == nullptr || zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
      zip_discard(archive);
      return false;
    }
  }
  return zip_close(archive) == 0;  // reads the buffers, which live until here
}

std::vector<std::string> fmea_header() { return {kFmeaHeaders, kFmeaHeaders + kFmeaColumns}; }

// One covered, controlled FMEA row linking `linked`; ratings vary from row to row.
std::vector<std::string> fmea_row(long i, const std::string& item, const std::string& linked) {
  return {"F-" + std::to_string(i),
          item,
          "Function",
          "Open",
          "Loss of function",
          "Wear",
          std::to_string(1 + i % 10),
          std::to_string(1 + i % 7),
          std::to_string(1 + i % 5),
          "M",
          "Derating",
          "Test",
          linked};
}

void write_bom(const fs::path& path, long parts, long first = 1) {
  std::ofstream out(path);
  out << "Reference,Value,Footprint\n";
  for (long i = first; i < first + parts; ++i) out << 'R' << i << ",10k,R_0603\n";
}

void write_config(const fs::path& dir, bool with_schematic) {
  std::ofstream(dir / ".murdal.yml")
      << "version: \"0.3\"\nproject:\n  name: hostile\ninputs:\n  bom: bom.csv\n"
         "  fmea: dfmea.xlsx\n"
      << (with_schematic ? "  netlist: board.kicad_sch\n" : "");
}

// Symbols of the proximity form (positioned pins) with pin 1 of each at (0, 0),
// where one label names the net.
void write_one_net_schematic(const fs::path& path, long parts) {
  std::ofstream out(path);
  out << "(kicad_sch (version 20211123)\n  (label \"NET\" (at 0 0 0))\n";
  for (long i = 1; i <= parts; ++i)
    out << "  (symbol (lib_id \"Device:R\") (at 0 0 0) (unit 1) (property \"Reference\" \"R" << i
        << "\" (at 0 0 0)) (pin \"1\" (at 0 0 0)))\n";
  out << ")\n";
}

// A whole KiCad 6 schematic (lib_symbols) with one bus wire and `labels` bus
// labels on it.
void write_bus_schematic(const fs::path& path, long labels, long width) {
  std::ofstream out(path);
  out << "(kicad_sch (version 20211123) (lib_symbols)\n  (bus (pts (xy 0 0) (xy 100 0)))\n";
  const std::string name = "D[0.." + std::to_string(width - 1) + "]";
  for (long i = 0; i < labels; ++i)
    out << "  (label \"" << name << "\" (at " << (i % 100) << " 0 0))\n";
  out << ")\n";
}

int shared_string(const fs::path& dir, long megabytes, long rows) {
  std::string big(static_cast<std::size_t>(megabytes) << 20, ' ');
  unsigned state = 12345;  // letters from a fixed sequence: it compresses like text
  for (char& c : big) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>('a' + (state >> 16) % 26);
  }
  Rows sheet = {fmea_header()};
  for (long i = 1; i <= rows; ++i) sheet.push_back(fmea_row(i, big, "R" + std::to_string(i)));
  write_bom(dir / "bom.csv", rows);
  write_config(dir, false);
  return write_workbook(dir / "dfmea.xlsx", sheet) ? 0 : 1;
}

int linked_refs(const fs::path& dir, long n) {
  std::string linked;
  for (long i = 1; i <= n; ++i) linked += (i > 1 ? " R" : "R") + std::to_string(i);
  write_bom(dir / "bom.csv", n);
  write_one_net_schematic(dir / "board.kicad_sch", 2);
  write_config(dir, true);
  return write_workbook(dir / "dfmea.xlsx", {fmea_header(), fmea_row(1, "Resistors", linked)}) ? 0
                                                                                               : 1;
}

int one_net(const fs::path& dir, long n) {
  Rows sheet = {fmea_header()};
  for (long i = 1; i <= n; ++i)
    sheet.push_back(fmea_row(i, "R" + std::to_string(i), "R" + std::to_string(i)));
  write_bom(dir / "bom.csv", n);
  write_one_net_schematic(dir / "board.kicad_sch", n);
  write_config(dir, true);
  return write_workbook(dir / "dfmea.xlsx", sheet) ? 0 : 1;
}

int bus_labels(const fs::path& dir, long n, long width) {
  write_bom(dir / "bom.csv", 1);
  write_bus_schematic(dir / "board.kicad_sch", n, width);
  write_config(dir, true);
  return write_workbook(dir / "dfmea.xlsx", {fmea_header(), fmea_row(1, "R1", "R1")}) ? 0 : 1;
}

int review_rules(const fs::path& dir, long rules, long added) {
  write_bom(dir / "bom.csv", 1);
  write_bom(dir / "new.csv", added + 1);
  {
    std::ofstream out(dir / "rules.yaml");
    out << "rules:\n";
    for (long i = 0; i < rules; ++i)
      out << "  - id: TRACE_NEW_COMPONENT\n    severity: error\n"
             "    message: \"New component {entity_id}\"\n    action: \"Cover {entity_id}\"\n";
  }
  write_config(dir, false);
  return write_workbook(dir / "dfmea.xlsx", {fmea_header(), fmea_row(1, "R1", "R1")}) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: %s DIR shared_string MB ROWS | linked_refs N | one_net N |"
                 " bus_labels N WIDTH | review_rules RULES N\n",
                 argv[0]);
    return 2;
  }
  const fs::path dir = argv[1];
  const std::string what = argv[2];
  const long a = std::atol(argv[3]);
  const long b = argc > 4 ? std::atol(argv[4]) : 0;
  fs::create_directories(dir);
  if (what == "shared_string" && b > 0) return shared_string(dir, a, b);
  if (what == "linked_refs") return linked_refs(dir, a);
  if (what == "one_net") return one_net(dir, a);
  if (what == "bus_labels" && b > 0) return bus_labels(dir, a, b);
  if (what == "review_rules" && b > 0) return review_rules(dir, a, b);
  std::fprintf(stderr, "unknown case or missing count: %s\n", what.c_str());
  return 2;
}
