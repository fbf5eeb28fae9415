// inputs.bom_options and inputs.fmea_options, their errors, and warnings for unknown keys.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/loader.hpp"

namespace murdal::config {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Columns = ColumnSettings;

// Shows how values are normalised: "tab" becomes the tab character, Shift_JIS becomes cp932, the
// quoted "8" and "2" become numbers, and the field name Reference is lowered. Rating words keep
// their case, as High does.
TEST(InputSettings, ReadsEverySetting) {
  Config c = parse_config_text(R"(
inputs:
  bom: bom.csv
  bom_options:
    delimiter: tab
    encoding: Shift_JIS
    header_row: 7
    columns: {Reference: "Customer Part #", value: Comment}
    split_designators: false
    keep_dnp: true
  fmea_options:
    sheet: FMEA - Form
    header_row: "8"
    columns: {failure_mode: Problem}
    rating_words: {High: 8, low: "2"}
    fill_down: true
)",
                               "x");
  const BomSettings& b = c.inputs.bom_options;
  EXPECT_EQ(b.delimiter, "\t");
  EXPECT_EQ(b.encoding, "cp932");
  EXPECT_EQ(b.header_row, 7);
  EXPECT_EQ(b.columns, (Columns{{"reference", "Customer Part #"}, {"value", "Comment"}}));
  EXPECT_FALSE(b.split_designators);
  EXPECT_TRUE(b.keep_dnp);
  EXPECT_EQ(c.inputs.fmea_options.sheet, "FMEA - Form");
  EXPECT_EQ(c.inputs.fmea_options.header_row, 8);
  EXPECT_EQ(c.inputs.fmea_options.columns, (Columns{{"failure_mode", "Problem"}}));
  EXPECT_EQ(c.inputs.fmea_options.rating_words,
            (std::vector<std::pair<std::string, long long>>{{"High", 8}, {"low", 2}}));
  EXPECT_TRUE(c.inputs.fmea_options.fill_down);
  EXPECT_TRUE(c.warnings.empty());
}

// An empty string or a header row of 0 means not set. Rows count from 1, so 0 cannot clash with a
// real setting.
TEST(InputSettings, DefaultsDetectEverything) {
  Config c = parse_config_text("inputs: {bom: a.csv}\n", "x");
  EXPECT_TRUE(c.inputs.bom_options.delimiter.empty());
  EXPECT_EQ(c.inputs.bom_options.header_row, 0);
  EXPECT_TRUE(c.inputs.bom_options.split_designators);
  EXPECT_FALSE(c.inputs.bom_options.keep_dnp);
  EXPECT_TRUE(c.inputs.fmea_options.sheet.empty());
}

TEST(InputSettings, UnknownKeysAreNamed) {
  Config c = parse_config_text(R"(
projet: {name: x}
inputs:
  bom: a.csv
  bom_options: {delimeter: ";"}
gate: {pass: 90}
)",
                               "x");
  // Misspelt keys give warnings, not errors, in the order they stand in the file and with their
  // full dotted path. The assertion guards the indexing that follows.
  ASSERT_EQ(c.warnings.size(), 3u);
  EXPECT_THAT(c.warnings[0], HasSubstr("projet: unknown key, ignored (known here: version,"));
  EXPECT_THAT(c.warnings[1], HasSubstr("inputs.bom_options.delimeter: unknown key"));
  EXPECT_THAT(c.warnings[1], HasSubstr("delimiter, encoding, header_row"));
  EXPECT_THAT(c.warnings[2], HasSubstr("gate.pass: unknown key"));
}

// Covers both stages: parse_config_text accepts these bad values without throwing, while
// load_config rejects them.
TEST(InputSettings, ValidationNamesTheKeyAndWhatIsAllowed) {
  Config c = parse_config_text(R"(
inputs:
  bom_options: {delimiter: ":", encoding: ebcdic, header_row: first, columns: {ref: X}}
  fmea_options: {header_row: -2, columns: {severity: ""}}
)",
                               "x");
  // Validation runs in load_config; the same rules through a file.
  std::string path = ::testing::TempDir() + "/murdal-input-settings.yml";
  // Caught by hand and not with EXPECT_THROW, because the text matters: one exception carries the
  // messages for all the bad settings, so a user sees them together.
  try {
    FILE* f = std::fopen(path.c_str(), "w");
    std::fputs(
        "inputs:\n  bom_options: {delimiter: ':', encoding: ebcdic, header_row: first, "
        "columns: {ref: X}}\n  fmea_options: {header_row: -2, columns: {severity: ''}, "
        "rating_words: {Huge: 11}}\n",
        f);
    std::fclose(f);
    load_config(path);
    // Reached only if load_config returned normally, which would mean that the bad settings were
    // accepted.
    ADD_FAILURE() << "no validation error";
  } catch (const ConfigValidationError& e) {
    std::string m = e.what();
    EXPECT_THAT(m, HasSubstr("inputs.bom_options.delimiter must be one of ,, ;, \\t, | or tab, "
                             "got ':'"));
    EXPECT_THAT(m, HasSubstr("inputs.bom_options.encoding must be one of utf-8, latin-1, cp1252, "
                             "cp932, utf-16, got 'ebcdic'"));
    EXPECT_THAT(m, HasSubstr("inputs.bom_options.header_row must be a whole number from 1"));
    EXPECT_THAT(m, HasSubstr("inputs.bom_options.columns: unknown field 'ref' (allowed: "
                             "reference, value,"));
    EXPECT_THAT(m, HasSubstr("inputs.fmea_options.header_row must be a whole number from 1"));
    EXPECT_THAT(m,
                HasSubstr("inputs.fmea_options.columns.severity: the heading must not be empty"));
    EXPECT_THAT(m, HasSubstr("inputs.fmea_options.rating_words.Huge must be a whole number from 1 "
                             "to 10"));
  }
  // Placed after the try block so that the file is removed whether or not the validation error
  // came.
  std::remove(path.c_str());
  // The word "first" is no number, and parsing records it as -1. That keeps it apart from 0, which
  // means not set, so validation can still report it.
  EXPECT_EQ(c.inputs.bom_options.header_row, -1);
}

}  // namespace
}  // namespace murdal::config
