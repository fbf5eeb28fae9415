// Test helpers that write .xlsx archives part by part with libzip, for the
// shapes no spreadsheet writer produces (uncalculated formulas, phonetic runs,
// hostile archives). Header-only: each test folder is its own executable.
#pragma once

#include <zip.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "temp_files.hpp"

namespace murdal::testing {

using Parts = std::vector<std::pair<std::string, std::string>>;

// Entries are added in the order of parts. Any libzip step that reports failure throws, so a test
// stops there instead of reading a half-made archive. ZIP_TRUNCATE drops whatever archive was
// already at the path.
inline void write_zip(const std::filesystem::path& path, const Parts& parts) {
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (z == nullptr) throw std::runtime_error("zip_open failed");
  for (const auto& [name, data] : parts) {
    // The source is created with its free flag set to 1, so libzip releases the buffer with free()
    // and it must come from malloc. It has to be a copy because libzip reads sources only in
    // zip_close, after the loop. An empty part still asks for 1 byte, since malloc(0) may return
    // null.
    void* copy = std::malloc(data.size() ? data.size() : 1);
    std::copy(data.begin(), data.end(), static_cast<char*>(copy));
    zip_source_t* src = zip_source_buffer(z, copy, data.size(), 1);
    // With ZIP_FL_OVERWRITE a name that occurs twice in parts keeps the later data instead of
    // failing.
    if (src == nullptr || zip_file_add(z, name.c_str(), src, ZIP_FL_OVERWRITE) < 0)
      throw std::runtime_error("zip_file_add failed");
  }
  if (zip_close(z) != 0) throw std::runtime_error("zip_close failed");
}

// Ready-made attributes for a root element; the r prefix bound here is what r:id in the sheet list
// relies on.
inline constexpr const char* kMainNs =
    "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";
// A bare URI, not an attribute: relationship types are built by appending a suffix such as
// "/worksheet".
inline constexpr const char* kRelNs =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// One workbook with one sheet by default; every part can be replaced.
struct RawWorkbook {
  std::string sheet_data;      // the content of <sheetData>
  std::string sheet_tail;      // after </sheetData>, e.g. <mergeCells>
  std::string shared_strings;  // <si> elements; no part when empty
  std::string styles;          // content of <styleSheet>; no part when empty
  std::string workbook_pr;     // e.g. <workbookPr date1904="1"/>
  std::string book_views = "<bookViews><workbookView activeTab=\"0\"/></bookViews>";
  // The r:id must match an Id in sheet_rels, so replace the two together.
  std::string sheets = "<sheet name=\"Sheet1\" sheetId=\"1\" r:id=\"rId1\"/>";
  // Targets resolve relative to xl/, so worksheets/sheet1.xml means the part
  // xl/worksheets/sheet1.xml. Ids rId90 and rId91 are taken when shared_strings or styles are set.
  std::string sheet_rels = std::string("<Relationship Id=\"rId1\" Type=\"") + kRelNs +
                           "/worksheet\" Target=\"worksheets/sheet1.xml\"/>";
  Parts extra_parts;  // added as they are (other sheets, overrides)
  // When false, sheet_data and sheet_tail go unused, but the relationship in sheet_rels stays and
  // points at an absent part unless extra_parts supplies it.
  bool with_sheet_part = true;

  // Fragments are pasted in without escaping or checking, so callers pass finished XML and can
  // also pass malformed XML on purpose.
  Parts parts() const {
    Parts p;
    p.emplace_back("[Content_Types].xml",
                   "<?xml version=\"1.0\"?><Types "
                   "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>");
    p.emplace_back("_rels/.rels",
                   std::string("<?xml version=\"1.0\"?><Relationships "
                               "xmlns=\"http://schemas.openxmlformats.org/package/2006/"
                               "relationships\"><Relationship Id=\"rId1\" Type=\"") +
                       kRelNs + "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>");
    // The schema fixes this order: workbookPr, then bookViews, then sheets.
    p.emplace_back("xl/workbook.xml", std::string("<?xml version=\"1.0\"?><workbook ") + kMainNs +
                                          ">" + workbook_pr + book_views + "<sheets>" + sheets +
                                          "</sheets></workbook>");
    std::string rels = sheet_rels;
    if (!shared_strings.empty())
      rels += std::string("<Relationship Id=\"rId90\" Type=\"") + kRelNs +
              "/sharedStrings\" Target=\"sharedStrings.xml\"/>";
    if (!styles.empty())
      rels += std::string("<Relationship Id=\"rId91\" Type=\"") + kRelNs +
              "/styles\" Target=\"styles.xml\"/>";
    p.emplace_back("xl/_rels/workbook.xml.rels",
                   "<?xml version=\"1.0\"?><Relationships "
                   "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" +
                       rels + "</Relationships>");
    if (with_sheet_part)
      p.emplace_back("xl/worksheets/sheet1.xml", std::string("<?xml version=\"1.0\"?><worksheet ") +
                                                     kMainNs + "><sheetData>" + sheet_data +
                                                     "</sheetData>" + sheet_tail + "</worksheet>");
    if (!shared_strings.empty())
      p.emplace_back("xl/sharedStrings.xml", std::string("<?xml version=\"1.0\"?><sst ") + kMainNs +
                                                 ">" + shared_strings + "</sst>");
    if (!styles.empty())
      p.emplace_back("xl/styles.xml", std::string("<?xml version=\"1.0\"?><styleSheet ") + kMainNs +
                                          ">" + styles + "</styleSheet>");
    // Runs last so that an extra part can override a generated one, in its place in the list. An
    // extra named xl/workbook.xml replaces that part whole, and workbook_pr, book_views and sheets
    // then have no effect; a new name is appended.
    for (const auto& part : extra_parts) {
      bool replaced = false;
      for (auto& existing : p)
        if (existing.first == part.first) existing.second = part.second, replaced = true;
      if (!replaced) p.push_back(part);
    }
    return p;
  }

  void write(const std::filesystem::path& path) const { write_zip(path, parts()); }
};

}  // namespace murdal::testing
