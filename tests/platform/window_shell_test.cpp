/*
 * Runs parse_file_filter over a table of filter texts and compares the label and the pattern list
 * it splits each into.
 */
#include "platform/window_shell.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using murdal::window_shell::parse_file_filter;

namespace {

struct FilterCase {
  std::string text;
  std::string label;
  std::vector<std::string> patterns;
};

TEST(FileFilter, ReadsTheLabelAndItsPatterns) {
  // Blanks around a pattern and empty pieces between semicolons are dropped, so "( *.a ; *.b ;)"
  // gives two patterns; with none left, the list falls back to "*".
  const std::vector<FilterCase> cases = {
      {"Excel Files (*.xlsx;*.xlsm)", "Excel Files", {"*.xlsx", "*.xlsm"}},
      {"BOM Files (*.csv;*.xlsx)", "BOM Files", {"*.csv", "*.xlsx"}},
      {"CSV (*.csv)", "CSV", {"*.csv"}},
      {"All files (*.*)", "All files", {"*"}},  // also names without a dot
      {"Spaced ( *.a ; *.b ;)", "Spaced", {"*.a", "*.b"}},
      {"Data (v2) (*.dat)", "Data (v2)", {"*.dat"}},  // the last parentheses hold the patterns
      {"No patterns", "No patterns", {"*"}},
      {"Empty ()", "Empty", {"*"}},
  };
  for (const auto& c : cases) {
    const auto filter = parse_file_filter(c.text);
    EXPECT_EQ(filter.label, c.label) << c.text;
    EXPECT_EQ(filter.patterns, c.patterns) << c.text;
  }
}

}  // namespace
