/*
 * Checks how YAML text becomes a Config: defaults, scalar conversion, filtering of ids, overrides,
 * validation and the wording of errors. Many tests go through load_text, which writes the text
 * into a temporary folder and loads it by path, or through load_error, which wraps load_text and
 * hands back the message of a ConfigError. Others call the YAML reader, parse_config_text or
 * _safe_int directly to pin down one step. The tables of cases stream the input into the failure
 * message, so a broken row can be told from its neighbours.
 */
#include "config/loader.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <fstream>

#include "../support/temp_files.hpp"
#include "platform/yaml.hpp"

namespace murdal::config {
namespace {

namespace fs = std::filesystem;

// Fixed under /tmp: one error text is checked for the folder the file sits in.
struct TempDir : murdal::testing::TempDir {
  // The error tests compare against this prefix followed by a dash, so a change here must be made
  // in those strings too.
  TempDir() : murdal::testing::TempDir("/tmp/murdal-config") {}
};

// dir is a named local, so it is destroyed only after load_config has returned its result.
// Exceptions pass through to the caller.
Config load_text(const std::string& yaml, const Overrides& overrides = {}) {
  TempDir dir;
  return load_config(dir.write(".murdal.yml", yaml), overrides);
}

// Only ConfigError is turned into text. An exception of an unrelated type leaves the helper and
// fails the test that called it.
std::string load_error(const std::string& yaml) {
  try {
    load_text(yaml);
  } catch (const ConfigError& e) {
    return e.what();
  }
  // A load that succeeds still yields a text, so a comparison with an expected message fails
  // readably instead of passing by accident.
  return "(no error)";
}

long long weight(const Config& c, const char* id) { return weight_of(c.scoring.weights, id); }

TEST(LoadConfig, DefaultsWithoutAFile) {
  TempDir dir;
  fs::path old = fs::current_path();
  // An empty folder becomes the working directory, so a configuration file lying where the tests
  // were started cannot change the result.
  fs::current_path(dir.path());
  Config c = load_config();
  // The working directory belongs to the whole process. It is put back before dir is destroyed and
  // before later tests run.
  fs::current_path(old);
  EXPECT_FALSE(c.config_path.has_value());
  EXPECT_EQ(c.version, "0.3");
  EXPECT_EQ(c.project.name, "unnamed_project");
  EXPECT_EQ(c.scoring.weights, DEFAULT_WEIGHTS());
  EXPECT_EQ(c.gate.fail_on, (std::vector<std::string>{"SAFETY_NO_TEST", "COVERAGE_GAP"}));
  EXPECT_EQ(c.output.report, "./report.md");
  EXPECT_EQ(c.output.json, "./result.json");
}

TEST(LoadConfig, EmptyFileGivesDefaultsAndRecordsThePath) {
  TempDir dir;
  fs::path p = dir.write(".murdal.yml", "");
  Config c = load_config(p);
  EXPECT_EQ(c.config_path, p);
  EXPECT_EQ(c.gate.pass_score, 85);
}

// One document mixes valid, repeated, misspelt and unknown entries, to show that a bad entry is
// passed over without spoiling its neighbours or raising an error.
TEST(LoadConfig, ReadsEverySection) {
  Config c = load_text(R"(
version: 0.4
project: {name: Power board, project_id: P-1, baseline_id: B-20261215-001}
inputs: {bom: bom.csv, fmea: dfmea.xlsx, netlist: board.kicad_sch, netlist_power_nets: yes}
scoring:
  weights: {coverage_gap: 10, COVERAGE_GAP: abc, Orphan_Fmea: 7.9, UNKNOWN: 3}
gate: {pass_score: 90.9, warn_score: " 12 ", fail_on: [foo, orphan_fmea, ORPHAN_FMEA]}
output: {report: r.md}
unknown_key: 1
)");
  EXPECT_EQ(c.version, "0.4");
  EXPECT_EQ(c.project.name, "Power board");
  EXPECT_EQ(c.project.project_id, "P-1");
  EXPECT_EQ(c.project.baseline_id, "B-20261215-001");
  // A key missing from the file stays unset, which differs from an empty string.
  EXPECT_FALSE(c.project.change_id.has_value());
  EXPECT_EQ(c.inputs.bom, "bom.csv");
  EXPECT_EQ(c.inputs.netlist, "board.kicad_sch");
  EXPECT_TRUE(c.inputs.netlist_power_nets);
  EXPECT_EQ(weight(c, "COVERAGE_GAP"), 10);  // abc leaves the earlier value
  // Ids match in any letter case, and the fraction is cut off, not rounded: 7.9 becomes 7.
  EXPECT_EQ(weight(c, "ORPHAN_FMEA"), 7);
  // Neither UNKNOWN nor the second spelling of COVERAGE_GAP adds an entry.
  EXPECT_EQ(c.scoring.weights.size(), 6u);
  EXPECT_EQ(c.scoring.weights[0].first, "COVERAGE_GAP");
  EXPECT_EQ(c.gate.pass_score, 90);
  // Quoted text converts too, with the blanks around the digits ignored.
  EXPECT_EQ(c.gate.warn_score, 12);
  // Unknown ids such as foo are dropped and the rest raised to upper case. Duplicates are kept, so
  // two spellings of one id give two entries.
  EXPECT_EQ(c.gate.fail_on, (std::vector<std::string>{"ORPHAN_FMEA", "ORPHAN_FMEA"}));
  EXPECT_EQ(c.output.report, "r.md");
  // Sections merge key by key: giving report alone leaves json at its default.
  EXPECT_EQ(c.output.json, "./result.json");
}

// A missing fail_on keeps the default pair, while a present but empty, null, false or zero value
// means an empty list. The loader must therefore tell an absent key from a falsy one.
TEST(LoadConfig, FailOnForms) {
  struct Case {
    const char* yaml;
    std::vector<std::string> fail_on;
  };
  const Case cases[] = {
      {"gate: {}", {"SAFETY_NO_TEST", "COVERAGE_GAP"}},
      {"gate: {fail_on: []}", {}},
      {"gate: {fail_on: ~}", {}},
      {"gate: {fail_on: false}", {}},
      {"gate: {fail_on: 0}", {}},
      {"gate: {fail_on: [foo, orphan_fmea]}", {"ORPHAN_FMEA"}},
  };
  for (const auto& c : cases) EXPECT_EQ(load_text(c.yaml).gate.fail_on, c.fail_on) << c.yaml;
}

TEST(LoadConfig, ScalarsResolveAsYaml11) {
  struct Case {
    const char* yaml;
    long long pass_score;
  };
  // 85 is the default, so rows expecting it show a value that did not convert. The others reach 90
  // by different notations: 0x5A is 5*16+10, octal 132 is 64+24+2, and 1:30 is base 60, 1*60+30. A
  // plain 90.9 is a float and is cut to 90, but the quoted '12.5' is text that is no whole number.
  const Case cases[] = {
      {"gate: {pass_score: abc}", 85},    {"gate: {pass_score: 90.9}", 90},
      {"gate: {pass_score: 0x5A}", 90},   {"gate: {pass_score: 0o132}", 90},
      {"gate: {pass_score: 0132}", 90},   {"gate: {pass_score: +9_0}", 90},
      {"gate: {pass_score: yes}", 1},     {"gate: {pass_score: \"90\"}", 90},
      {"gate: {pass_score: ~}", 85},      {"gate: {pass_score: .inf}", 85},
      {"gate: {pass_score: 9.05e1}", 90}, {"gate: {pass_score: '12.5'}", 85},
      {"gate: {pass_score: 1:30}", 90},
  };
  for (const auto& c : cases) {
    TempDir dir;
    Config cfg = parse_config_text(c.yaml, "x");
    EXPECT_EQ(cfg.gate.pass_score, c.pass_score) << c.yaml;
  }
}

TEST(YamlTextForm, UsualPrintedForms) {
  struct Case {
    const char* yaml;
    const char* text;
  };
  // The expected texts follow Python's printed forms. A plain 1e-5 is a number and gains a
  // two-digit exponent, while the quoted one stays as written; 010 is octal and prints as 8.
  const Case cases[] = {
      {"v: true", "True"}, {"v: Off", "False"},  {"v: ~", "None"},     {"v:", "None"},
      {"v: 1.5", "1.5"},   {"v: 3.0", "3.0"},    {"v: 1e-5", "1e-05"}, {"v: '1e-5'", "1e-5"},
      {"v: 010", "8"},     {"v: .NaN", "nan"},   {"v: -.inf", "-inf"}, {"v: [a, 1]", "['a', 1]"},
      {"v: 0.4", "0.4"},   {"v: 1e16", "1e+16"},
  };
  for (const auto& c : cases) EXPECT_EQ(yaml::text_form(yaml::load(c.yaml)["v"]), c.text) << c.yaml;
}

TEST(LoadConfig, TopLevelAndYamlErrors) {
  EXPECT_EQ(load_error("- a\n- b\n"), "Config file must be a YAML mapping, got list");
  EXPECT_EQ(load_error("just text"), "Config file must be a YAML mapping, got str");
  EXPECT_EQ(load_error("42"), "Config file must be a YAML mapping, got int");
  EXPECT_EQ(load_error("4.5"), "Config file must be a YAML mapping, got float");
  EXPECT_EQ(load_error("true"), "Config file must be a YAML mapping, got bool");
  // rfind with position 0 asks only whether the text starts this way, leaving the rest of the path
  // and the reason open.
  EXPECT_EQ(load_error("a: [1, 2").rfind("Invalid YAML in /tmp/murdal-config-", 0), 0u);
  EXPECT_NE(load_error("a: !!python/object:os.system x").find("Invalid YAML"), std::string::npos);
  EXPECT_NE(load_error("a: 1\n---\nb: 2\n").find("Invalid YAML"), std::string::npos);
}

// Each list names the one before it ten times, so the nine short lines would expand to 10^9
// scalars if the aliases were copied out.
TEST(LoadConfig, AliasBombIsRefused) {
  std::string yaml = "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
  for (int i = 1; i < 9; ++i)
    yaml += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [" + std::string("*a") +
            std::to_string(i - 1) + ", *a" + std::to_string(i - 1) + ", *a" +
            std::to_string(i - 1) + ", *a" + std::to_string(i - 1) + ", *a" +
            std::to_string(i - 1) + ", *a" + std::to_string(i - 1) + ", *a" +
            std::to_string(i - 1) + ", *a" + std::to_string(i - 1) + ", *a" +
            std::to_string(i - 1) + ", *a" + std::to_string(i - 1) + "]\n";
  EXPECT_NE(load_error(yaml).find("Invalid YAML"), std::string::npos);
}

// Each must end in "Invalid YAML" with the reason, in bounded time and memory.
TEST(LoadConfig, HostileYamlIsRefused) {
  struct Case {
    std::string yaml;
    const char* reason;
  };
  // Rows with an empty reason fix no wording. In the last row the reason must be the second
  // document, not its nesting, so the reader has to stop before descending into those brackets.
  const Case cases[] = {
      {",\n", ""},
      {",# ", ""},
      {",cori", ""},
      {"a: [,]", ""},
      {"a: &a [*a]", "found a recursive alias '*a'"},
      {"a: &a {b: *a}", "found a recursive alias '*a'"},
      {"x: &x {<<: *x}", "found a recursive alias '*x'"},
      {"a: *nowhere", "found undefined alias 'nowhere'"},
      {"a: " + std::string(200, '['), "nested deeper than 64 levels"},
      {std::string(100000, '['), "nested deeper than 64 levels"},
      {"a: 1\n---\nb: 2\n", "expected a single document in the stream"},
      {"a: 1\n--- " + std::string(100000, '['), "expected a single document in the stream"},
  };
  for (const auto& c : cases) {
    const std::string error = load_error(c.yaml);
    // The input is cut to 40 characters because some rows are 100,000 long.
    EXPECT_EQ(error.rfind("Invalid YAML in /tmp/murdal-config-", 0), 0u) << c.yaml.substr(0, 40);
    // An empty reason is found at position 0 of any text, so for those rows only the prefix check
    // above counts.
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
  // The text is one long comment, so only its size, 5 * 1,048,576 characters, gives cause to
  // refuse it.
  EXPECT_THROW(yaml::load(std::string(5 << 20, '#')), yaml::YamlError);
}

TEST(YamlScalars, OutOfRangeNumbersStayFloats) {
  // The leading part exceeds 64 bits, so the base 60 sum has to be formed in floating point
  // instead of wrapping round.
  EXPECT_DOUBLE_EQ(yaml::load("v: 66666666666666666666:9")["v"].get<double>(),
                   66666666666666666666.0 * 60 + 9);
  EXPECT_LT(yaml::load("v: -66666666666666666666:9")["v"].get<double>(), 0);
  EXPECT_EQ(yaml::load("v: 1:30")["v"], 90);
  // A hundred nines are about 1e100, and times 60 that is about 6e101, still a finite double.
  EXPECT_GT(yaml::load("v: " + std::string(100, '9') + ":1")["v"].get<double>(), 1e100);
  // The resolver's patterns never see a scalar this long: it is text.
  const std::string digits(200000, '1');
  EXPECT_EQ(yaml::load("v: " + digits)["v"], digits);
}

TEST(LoadConfig, MissingUnreadableAndNonUtf8Files) {
  try {
    load_config(fs::path("/nonexistent/.murdal.yml"));
    FAIL();
  } catch (const ConfigError& e) {
    EXPECT_STREQ(e.what(), "Config file not found: /nonexistent/.murdal.yml");
  }
  TempDir dir;
  try {
    // A folder exists but cannot be read as a file, which has its own message, apart from the one
    // for a missing path.
    load_config(dir.path());
    FAIL();
  } catch (const ConfigError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Cannot read config file: ", 0), 0u);
  }
  // The bytes 0xFF and 0xFE never occur in valid UTF-8.
  fs::path bad = dir.write("bad.yml", "name: \xff\xfe\n");
  EXPECT_THROW(load_config(bad), Error);
}

TEST(LoadConfig, ValidationCollectsEveryProblem) {
  struct Case {
    const char* yaml;
    const char* message;  // empty: valid
  };
  // Warn must be strictly below pass, so 60 and 60 is refused. Two faults give two lines in one
  // message, scores before weights. The last row holds the accepted limits: scores of 0 and 100
  // and a weight of 0.
  const Case cases[] = {
      {"gate: {warn_score: 90, pass_score: 85}",
       "Config validation failed:\n  - warn_score (90) must be less than pass_score (85)"},
      {"gate: {warn_score: 60, pass_score: 60}",
       "Config validation failed:\n  - warn_score (60) must be less than pass_score (60)"},
      {"gate: {pass_score: 120}",
       "Config validation failed:\n  - pass_score must be 0-100, got 120"},
      {"gate: {warn_score: -1}", "Config validation failed:\n  - warn_score must be 0-100, got -1"},
      {"gate: {warn_score: 90, pass_score: 85}\nscoring: {weights: {ORPHAN_FMEA: -1}}",
       "Config validation failed:\n  - warn_score (90) must be less than pass_score (85)\n"
       "  - Weight for ORPHAN_FMEA must be non-negative, got -1"},
      {"gate: {warn_score: 0, pass_score: 100}\nscoring: {weights: {ORPHAN_FMEA: 0}}", ""},
  };
  for (const auto& c : cases) {
    // Stays empty when nothing is thrown, which is what a valid row expects.
    std::string got;
    try {
      load_text(c.yaml);
    } catch (const ConfigValidationError& e) {
      got = e.what();
    }
    EXPECT_EQ(got, c.message) << c.yaml;
  }
}

TEST(LoadConfig, OverridesApplyBeforeValidation) {
  const char* yaml = "inputs: {bom: bom.csv, fmea: f.xlsx}";
  // An empty or unset override counts as not given, so the file's value stands.
  EXPECT_EQ(load_text(yaml, {{"bom", ""}}).inputs.bom, "bom.csv");
  EXPECT_EQ(load_text(yaml, {{"bom", std::nullopt}}).inputs.bom, "bom.csv");
  // A key that is no known override, here weights, is ignored without an error.
  Config c = load_text(yaml, {{"bom", "other.csv"}, {"json", "out.json"}, {"weights", "x"}});
  EXPECT_EQ(c.inputs.bom, "other.csv");
  EXPECT_EQ(c.inputs.fmea, "f.xlsx");
  EXPECT_EQ(c.output.json, "out.json");
}

TEST(Defaults, EachConfigOwnsItsCopies) {
  Config a;
  // Changing one Config must reach neither the shared defaults nor a Config made later; shared
  // storage would show 99 below.
  a.scoring.weights[0].second = 99;
  a.gate.fail_on.clear();
  Config b;
  EXPECT_EQ(b.scoring.weights[0].second, 15);
  EXPECT_EQ(DEFAULT_WEIGHTS()[0].second, 15);
  EXPECT_EQ(b.gate.fail_on.size(), 2u);
}

// The second argument is the fallback for null, NaN, arrays and text that is no whole number.
// Floats are cut towards zero, so -7.9 gives -7, not -8.
TEST(SafeInt, Conversions) {
  EXPECT_EQ(_safe_int(Json(), 7), 7);
  EXPECT_EQ(_safe_int(Json(-7.9), 0), -7);
  EXPECT_EQ(_safe_int(Json(" 12 "), 0), 12);
  EXPECT_EQ(_safe_int(Json("12.5"), 3), 3);
  EXPECT_EQ(_safe_int(Json(true), 3), 1);
  EXPECT_EQ(_safe_int(Json(std::nan("")), 3), 3);
  EXPECT_EQ(_safe_int(Json::array(), 3), 3);
}

}  // namespace
}  // namespace murdal::config
