/*
 * Writes a gate check as JUnit XML, with checks as test suites and findings as test cases.
 * format_junit groups the findings by check, adds up the totals, then writes the suites and last a
 * GATE suite for the composed verdict. Totals, suite headers and test cases must use the same
 * rules for empty suites and for blocking findings, or the numbers would not match the elements.
 * Values from findings and configuration pass through xml_escape, and one map of names already
 * used runs through the suites to keep case names distinct.
 */
#include "reporters/junit.hpp"

#include <map>
#include <string_view>
#include <vector>

#include "models/checks.hpp"

namespace murdal::reporters {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Length of the well-formed UTF-8 sequence at the start of `s`, 0 when
// there is none; the code point goes to `cp`.
std::size_t utf8_sequence(std::string_view s, char32_t& cp) {
  // Reads the first byte unchecked, so `s` must not be empty.
  const auto b0 = static_cast<unsigned char>(s[0]);
  std::size_t len = 0;
  // The smallest code point that needs this length. E0 80 AF decodes to 0x2F, below 0x800, and is
  // refused as an overlong form.
  char32_t min = 0;
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  } else if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, cp = b0 & 0x1Fu, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, cp = b0 & 0x0Fu, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, cp = b0 & 0x07u, min = 0x10000;
  } else {
    return 0;
  }
  if (s.size() < len) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: C3 A9 starts with 3, and 3 << 6 | 0x29 gives 0xE9.
    cp = (cp << 6) | (b & 0x3Fu);
  }
  // Surrogates are refused too: ED A0 80 would decode to 0xD800.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

// XML 1.0's Char production.
bool xml_char(char32_t cp) {
  return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
         (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
}

// The leading space lets calls be chained after a tag name. Only the value is escaped, so the name
// must be a plain literal.
std::string attr(std::string_view name, std::string_view value) {
  return " " + std::string(name) + "=\"" + xml_escape(value, true) + "\"";
}

std::string attr(std::string_view name, std::size_t value) {
  return attr(name, std::to_string(value));
}

// Points into the check table and the result's violations without owning them, so the result must
// outlive the suites.
struct Suite {
  std::string id;
  const models::CheckInfo* check = nullptr;  // null for a check outside the table
  std::vector<const models::Violation*> findings;
};

// One suite per check of the table, in its order; findings of any other
// check id follow in suites of their own.
std::vector<Suite> suites_of(const models::GateResult& result) {
  std::vector<Suite> suites;
  // Checks without findings get a suite as well, which is how a passed check shows up in the
  // report.
  for (const auto& check : models::checks::ALL) suites.push_back({std::string(check.id), &check});
  for (const auto& v : result.violations) {
    Suite* suite = nullptr;
    for (auto& s : suites)
      if (s.id == v.check_id) suite = &s;
    // Adding a suite can move the vector's elements, so the pointer is looked up afresh for each
    // finding and not kept across this call. Later findings with the same id then find this suite.
    if (!suite) suite = &suites.emplace_back(Suite{v.check_id});
    suite->findings.push_back(&v);
  }
  return suites;
}

// Returns plain text; the caller escapes it once as a whole.
std::string finding_text(const models::Violation& v, const std::optional<FindingLocation>& where,
                         const GateOutcome& gate) {
  std::string text = v.message;
  if (!v.recommended_action.empty()) text += "\nRecommended action: " + v.recommended_action;
  if (where) text += "\nLocation: " + describe(*where, v.source.input);
  text += "\nFinding key: " + v.finding_key;
  if (const WaivedFinding* waiver = gate.waiver_of(v))
    text += "\nWaived by " + waiver->waiver_id + ": " + waiver->rationale;
  return text;
}

// "R7 [3f2a...]": unique per finding, and still readable in a test list. Two
// findings with one key (the same row read twice) get "#2", "#3".
std::string case_name(const models::Violation& v, std::map<std::string, std::size_t>& seen) {
  std::string name = v.entity_id + " [" + v.finding_key + "]";
  // A name not seen before starts at 0 in the map, so its first use gives 1 and gets no suffix.
  const std::size_t n = ++seen[name];
  return n == 1 ? name : name + " #" + std::to_string(n);
}

void write_finding(std::string& out, const Suite& suite, const models::Violation& v,
                   const std::string& name, const InputLocator& locator, const GateOutcome& gate) {
  const auto where = locator.locate(v);
  out += "    <testcase" + attr("name", name) + attr("classname", "murdal." + suite.id);
  if (where) {
    out += attr("file", where->path);
    // Row 0 means the file as a whole, so no line attribute is written for it.
    if (where->row > 0) out += attr("line", where->row);
  }
  const std::string text = xml_escape(finding_text(v, where, gate), false);
  // Waived findings and warnings that do not block are passing tests, with their text kept in
  // system-out so that it can still be read.
  if (gate.blocks(v))
    out += ">\n      <failure" + attr("message", v.message) +
           attr("type", models::to_string(v.severity)) + ">" + text + "</failure>\n";
  else
    out += ">\n      <system-out>" + text + "</system-out>\n";
  out += "    </testcase>\n";
}

// Uses the same blocks() test as write_finding, which keeps the failures attribute equal to the
// number of failure elements.
std::size_t blocking_count(const Suite& suite, const GateOutcome& gate) {
  std::size_t n = 0;
  for (const auto* v : suite.findings) n += gate.blocks(*v) ? 1 : 0;
  return n;
}

void write_suite(std::string& out, const Suite& suite, const InputLocator& locator,
                 const GateOutcome& gate, std::map<std::string, std::size_t>& seen) {
  const std::size_t tests = suite.findings.size();
  // A suite without findings counts one test, the passing case written further down under the
  // check's own id.
  out += "  <testsuite" + attr("name", suite.id) + attr("tests", tests ? tests : 1) +
         attr("failures", blocking_count(suite, gate)) + attr("errors", "0") +
         attr("skipped", "0") + ">\n";
  // A check id outside the table has no description or category to show.
  if (suite.check) {
    out += "    <properties>\n";
    out += "      <property" + attr("name", "description") +
           attr("value", suite.check->description) + "/>\n";
    out += "      <property" + attr("name", "category") + attr("value", suite.check->category) +
           "/>\n";
    out += "      <property" + attr("name", "severity") +
           attr("value", models::to_string(suite.check->severity)) + "/>\n";
    out += "    </properties>\n";
  }
  if (tests == 0)
    out +=
        "    <testcase" + attr("name", suite.id) + attr("classname", "murdal." + suite.id) + "/>\n";
  for (const auto* v : suite.findings)
    write_finding(out, suite, *v, case_name(*v, seen), locator, gate);
  out += "  </testsuite>\n";
}

bool verdict_stops(models::GateVerdict verdict) {
  return verdict == models::GateVerdict::FAIL || verdict == models::GateVerdict::CONDITIONAL;
}

// The composed verdict as one test: it fails exactly when the exit status stops the pipeline.
void write_verdict_suite(std::string& out, const GateOutcome& gate) {
  const bool stops = verdict_stops(gate.verdict);
  const std::string verdict(models::to_string(gate.verdict));
  out += "  <testsuite" + attr("name", "GATE") + attr("tests", "1") +
         attr("failures", stops ? "1" : "0") + attr("errors", "0") + attr("skipped", "0") + ">\n";
  out += "    <testcase" + attr("name", "verdict") + attr("classname", "murdal.GATE") + ">\n";
  std::string text = "Gate verdict: " + verdict;
  // The reasons are listed whether or not the verdict stops the pipeline, so a passing test can
  // carry them as well.
  for (const auto& reason : gate.blocking_reasons) text += "\n" + reason;
  if (stops)
    out += "      <failure" + attr("message", "Gate verdict " + verdict) + attr("type", verdict) +
           ">" + xml_escape(text, false) + "</failure>\n";
  else
    out += "      <system-out>" + xml_escape(text, false) + "</system-out>\n";
  out += "    </testcase>\n  </testsuite>\n";
}

}  // namespace

std::string xml_escape(std::string_view text, bool attribute) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    char32_t cp = 0;
    const std::size_t len = utf8_sequence(text, cp);
    // Characters that XML 1.0 forbids, such as ESC, may not appear even as character references,
    // so they are replaced and not escaped.
    if (len == 0 || !xml_char(cp)) {
      out += kReplacement;
      // A malformed byte is dropped singly, so "a", FF, "b" keeps both letters. A well-formed but
      // forbidden character goes as a whole and leaves one replacement. Removing at least one byte
      // guarantees that the loop ends.
      text.remove_prefix(len ? len : 1);
      continue;
    }
    switch (cp) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        // Attribute values are delimited by double quotes, so a quote ends the value there but is
        // harmless in element text.
        out += attribute ? "&quot;" : "\"";
        break;
      // A parser turns CR into LF, and line ends and tabs in attributes into
      // spaces, unless they come as references.
      case '\r':
        out += "&#13;";
        break;
      case '\n':
        out += attribute ? "&#10;" : "\n";
        break;
      case '\t':
        out += attribute ? "&#9;" : "\t";
        break;
      default:
        out.append(text.substr(0, len));
    }
    text.remove_prefix(len);
  }
  return out;
}

std::string format_junit(const models::GateResult& result, const config::Config& config,
                         const std::filesystem::path& project_root, const PathBase& base,
                         const GateOutcome& gate) {
  return format_junit(result, config, project_root,
                      config::resolve_inputs(project_root, config.inputs), base, gate);
}

std::string format_junit(const models::GateResult& result, const config::Config& config,
                         const std::filesystem::path& project_root, const config::InputFiles& files,
                         const PathBase& base, const GateOutcome& gate) {
  const InputLocator locator(project_root, files, base);
  const std::vector<Suite> suites = suites_of(result);
  // Both totals start with the GATE suite's single test. Three check suites with 0, 2 and 1
  // findings give 1 + 1 + 2 + 1 = 5 tests.
  std::size_t tests = 1, failures = verdict_stops(gate.verdict) ? 1 : 0;
  for (const auto& s : suites) {
    tests += s.findings.empty() ? 1 : s.findings.size();
    failures += blocking_count(s, gate);
  }

  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += "<testsuites" + attr("name", "murdal check: " + config.project.name) +
         attr("tests", tests) + attr("failures", failures) + attr("errors", "0") + ">\n";
  // Shared by the suites, so names are told apart across the whole report and not just inside one
  // check.
  std::map<std::string, std::size_t> seen;
  for (const auto& suite : suites) write_suite(out, suite, locator, gate, seen);
  write_verdict_suite(out, gate);
  out += "</testsuites>";
  return out;
}

}  // namespace murdal::reporters
