// A small read-only .xlsx reader: opens a workbook, finds its active worksheet
// and streams that sheet's rows with each cell's last calculated value as text.
// Used by the FMEA workbook reader. Workbooks are outside input, so every part
// is read with limits on size, compression ratio and depth, and documents with
// a DTD are refused. Parts are read by a fast reader of plain XML, and by expat
// when they hold anything else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace murdal::xlsx {

// Anything that keeps a file from being read as a workbook.
class XlsxError : public Error {
 public:
  using Error::Error;
};

struct Limits {
  std::uint64_t max_file_size = 256ull << 20;  // the workbook file, read whole
  std::uint64_t max_part_size = 256ull << 20;  // uncompressed bytes per part
  std::uint64_t ratio_free_size = 1ull << 20;  // parts this small skip the ratio test
  std::uint64_t max_compression_ratio = 200;   // uncompressed : compressed
  int max_depth = 128;                         // XML element nesting
};

struct Cell {
  std::uint32_t column = 0;  // zero-based
  std::string text;
};

// One sheet row. Cells are in ascending column order without duplicates;
// columns without a cell read as empty.
struct Row {
  std::size_t number = 0;  // one-based sheet row number
  std::vector<Cell> cells;

  std::string_view text(std::size_t column) const;
  // One past the last column that has a cell.
  std::size_t width() const { return cells.empty() ? 0 : cells.back().column + 1; }
};

// Cells merged into one (the sheet's mergeCells): the value is the top-left cell's; the
// others are stored empty. Rows one-based, columns zero-based, both ends included.
struct MergedRange {
  std::size_t first_row = 0;
  std::size_t last_row = 0;
  std::uint32_t first_column = 0;
  std::uint32_t last_column = 0;
};

// Cell values become text: shared and inline strings as stored (rich-text runs
// joined, phonetic runs left out), formula cells their cached value (empty when
// never calculated), whole numbers their digits, other numbers the shortest
// float text, booleans "True"/"False", errors their code (#N/A), numbers with a
// date format "YYYY-MM-DD HH:MM:SS" (".mmm" appended when there are
// milliseconds).
class Workbook {
 public:
  // Throws XlsxError when the file is no readable workbook.
  static Workbook open(const std::filesystem::path& path, const Limits& limits = {});

  Workbook(Workbook&&) noexcept;
  Workbook& operator=(Workbook&&) noexcept;
  Workbook(const Workbook&) = delete;
  Workbook& operator=(const Workbook&) = delete;
  ~Workbook();  // closes the archive

  // False when the selected tab does not name a worksheet.
  bool has_active_sheet() const;
  // The bytes of the file the workbook was read from (for its hash).
  const std::string& file_bytes() const;
  const std::string& active_sheet_name() const;

  // Calls on_row for every row from row 1 to the sheet's last row, in order;
  // rows the sheet skips come as empty rows. Returns the sheet's merged ranges,
  // which it stores after its rows. Throws XlsxError on a damaged sheet;
  // exceptions from on_row pass through.
  std::vector<MergedRange> read_active_sheet(const std::function<void(const Row&)>& on_row) const;

  // Every worksheet, in tab order (chart sheets left out), and one of them by name.
  // read_sheet throws XlsxError for an unknown name.
  std::vector<std::string> worksheet_names() const;
  std::vector<MergedRange> read_sheet(const std::string& name,
                                      const std::function<void(const Row&)>& on_row) const;

 private:
  struct Impl;
  explicit Workbook(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace murdal::xlsx
