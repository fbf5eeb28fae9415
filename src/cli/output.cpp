/*
 * Helpers that bind command-line text to the commands' options and print Json for people or
 * programs. The add functions only register a caller's string, which the parser writes later, so
 * the string must outlive them and its starting value serves as the default. Console output goes
 * through cell and print_table, JSON through print_json.
 */
#include "cli/output.hpp"

#include <algorithm>
#include <iostream>
#include <system_error>

#include "platform/error.hpp"
#include "platform/unicode.hpp"

namespace murdal::cli {

void add_project_root(CLI::App* cmd, std::string& root) {
  cmd->add_option("PROJECT_ROOT", root, "Project folder (default: current directory)");
}

void add_format_option(CLI::App* cmd, std::string& format) {
  cmd->add_option("--format", format, "Output format (default console)")
      ->check(CLI::IsMember({"console", "json"}));
}

// The file `hw/board.kicad_pro` gives `hw`; a bare `board.kicad_pro` has no parent path and gives
// `.`. A directory with that extension is returned unchanged.
std::string project_folder(const std::string& text) {
  const std::filesystem::path given(text);
  std::error_code ec;
  if (given.extension() != ".kicad_pro" || !std::filesystem::is_regular_file(given, ec))
    return text;
  return given.has_parent_path() ? given.parent_path().string() : std::string(".");
}

std::filesystem::path existing_project_root(const std::string& text) {
  std::error_code ec;
  if (text.empty() || !std::filesystem::exists(text, ec))
    throw Error("Project root does not exist: " + text);
  return text;
}

void print_json(const Json& value) {
  std::cout << json_text::to_text(value) << '\n' << std::flush;
  // Tested after the flush, so that a failure held back by buffering is seen.
  if (!std::cout) throw Error("Cannot write to standard output");
}

std::string cell(const Json& value) {
  if (value.is_null()) return "";
  if (value.is_string()) return value.get<std::string>();
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Widths count code points, not bytes. In a column 6 wide, a cell of 4 gets 6 - 4 + 2 = 4 spaces.
// A row's last cell is not padded, and cells beyond the headers are dropped.
void print_table(std::ostream& out, const std::vector<std::string>& headers,
                 const std::vector<std::vector<std::string>>& rows) {
  std::vector<std::size_t> widths(headers.size(), 0);
  auto widen = [&](const std::vector<std::string>& row) {
    for (std::size_t i = 0; i < row.size() && i < widths.size(); ++i)
      widths[i] = std::max(widths[i], unicode::code_point_length(row[i]));
  };
  widen(headers);
  for (const auto& row : rows) widen(row);
  auto line = [&](const std::vector<std::string>& row) {
    std::string text;
    for (std::size_t i = 0; i < row.size() && i < widths.size(); ++i) {
      text += row[i];
      if (i + 1 < row.size())
        text += std::string(widths[i] - unicode::code_point_length(row[i]) + 2, ' ');
    }
    out << text << '\n';
  };
  line(headers);
  for (const auto& row : rows) line(row);
  out << std::flush;
}

}  // namespace murdal::cli
