/*
 * Splits a file filter text into its label and patterns, and falls back to "*" so that a filter
 * always has at least one pattern.
 */
#include "platform/window_shell.hpp"

namespace murdal::window_shell {
namespace {

std::string_view trimmed(std::string_view s) {
  const auto first = s.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

}  // namespace

FileFilter parse_file_filter(std::string_view text) {
  FileFilter filter;
  // Searching from the end lets a label hold parentheses: "Excel (old) (*.xls)" gives the label
  // "Excel (old)".
  const auto open = text.rfind('(');
  const auto close = text.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
    filter.label = std::string(trimmed(text));
    filter.patterns = {"*"};
    return filter;
  }
  filter.label = std::string(trimmed(text.substr(0, open)));
  std::string_view rest = text.substr(open + 1, close - open - 1);
  while (!rest.empty()) {
    const auto semicolon = rest.find(';');
    // Without a semicolon the count is npos, so substr takes the whole rest.
    const std::string_view pattern = trimmed(rest.substr(0, semicolon));
    // "*.*" is the conventional "all files", also for names without a dot.
    if (!pattern.empty()) filter.patterns.emplace_back(pattern == "*.*" ? "*" : pattern);
    if (semicolon == std::string_view::npos) break;
    rest.remove_prefix(semicolon + 1);
  }
  // Reached for "All ()" or "All (;)", where each piece was blank.
  if (filter.patterns.empty()) filter.patterns = {"*"};
  return filter;
}

}  // namespace murdal::window_shell
