/*
 * Checks the JUnit report by reading it back with a real XML parser rather than comparing text, so
 * any output that is not well formed fails the test at once. The helpers flatten the document into
 * a list of elements in document order, and tests pick suites, cases and failures from it by name
 * and position. Findings come from the shared sample result, with sources added, and a GateOutcome
 * decides which of them fail. The escaping function is also tested alone, in a table.
 */
#include "reporters/junit.hpp"

#include <expat.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "fixtures.hpp"

namespace murdal::reporters {
namespace {

using models::SourceInput;
using ::testing::HasSubstr;
using testing::sample_config;
using testing::sample_result;

// Each element as its name and attributes, in document order; character data
// of the innermost open element is appended to it. Throws on XML that is not
// well formed.
struct Element {
  std::string name;
  std::map<std::string, std::string> attributes;
  std::string text;
};

std::vector<Element> parse_xml(const std::string& xml) {
  struct State {
    std::vector<Element> elements;
    // Holds positions in the element list rather than pointers, because the list moves its
    // elements as it grows.
    std::vector<std::size_t> open;
  } state;
  // The handlers are plain C callbacks, so the lambdas capture nothing and reach the state through
  // the user data pointer.
  XML_Parser parser = XML_ParserCreate("UTF-8");
  XML_SetUserData(parser, &state);
  XML_SetElementHandler(
      parser,
      [](void* data, const XML_Char* name, const XML_Char** attrs) {
        auto* s = static_cast<State*>(data);
        Element e{name, {}, {}};
        // Expat passes attributes as one array of alternating names and values, ended by a null
        // pointer, hence the step of two.
        for (int i = 0; attrs[i]; i += 2) e.attributes[attrs[i]] = attrs[i + 1];
        // The size before the push is the position the new element is about to take.
        s->open.push_back(s->elements.size());
        s->elements.push_back(std::move(e));
      },
      [](void* data, const XML_Char*) { static_cast<State*>(data)->open.pop_back(); });
  // Expat may hand over one stretch of text in several pieces, so each is appended. Text is
  // credited to the innermost open element, and anything outside the root is dropped.
  XML_SetCharacterDataHandler(parser, [](void* data, const XML_Char* s, int len) {
    auto* st = static_cast<State*>(data);
    if (!st->open.empty())
      st->elements[st->open.back()].text.append(s, static_cast<std::size_t>(len));
  });
  // The final 1 marks this as the last piece of input, so a document that is cut off or leaves an
  // element open is an error too.
  const bool ok =
      XML_Parse(parser, xml.data(), static_cast<int>(xml.size()), 1) != XML_STATUS_ERROR;
  // The error has to be read before the parser is freed, and the throw comes after the freeing so
  // that a bad document leaks nothing.
  std::string error = ok ? "" : XML_ErrorString(XML_GetErrorCode(parser));
  XML_ParserFree(parser);
  if (!ok) throw std::runtime_error("not well formed: " + error);
  return state.elements;
}

// Returns copies, so it may be called on the temporary result of parse_xml.
std::vector<Element> named(const std::vector<Element>& all, const std::string& name) {
  std::vector<Element> out;
  for (const auto& e : all)
    if (e.name == name) out.push_back(e);
  return out;
}

// Gives the first finding a BOM line and the second an FMEA row. The third keeps no source and
// stands for a finding without a location.
models::GateResult located_result() {
  models::GateResult r = sample_result();
  r.violations[0].source = {SourceInput::BOM, 9};
  r.violations[1].source = {SourceInput::FMEA, 4};
  return r;
}

GateOutcome failed_outcome(const models::GateResult& r) {
  GateOutcome gate;
  gate.verdict = models::GateVerdict::FAIL;
  gate.blocking_reasons = {"COVERAGE_GAP: R7 - " + r.violations[0].message};
  return gate;
}

// The key in brackets keeps apart two findings on the same entity.
std::string name_of(const models::Violation& v) { return v.entity_id + " [" + v.finding_key + "]"; }

TEST(Junit, OneSuitePerCheckOneCasePerFindingOnlyBlockingOnesFail) {
  const models::GateResult r = located_result();
  auto xml = parse_xml(format_junit(r, sample_config(), "/p", {}, failed_outcome(r)));
  const Element& root = xml.front();
  EXPECT_EQ(root.name, "testsuites");
  EXPECT_EQ(root.attributes.at("tests"), "7");
  EXPECT_EQ(root.attributes.at("failures"), "2");  // the error and the verdict

  auto suites = named(xml, "testsuite");
  std::vector<std::string> names;
  for (const auto& s : suites) names.push_back(s.attributes.at("name"));
  // Suites follow the fixed order of the checks, not that of the findings, and a check that found
  // nothing still has its suite. GATE comes last.
  EXPECT_EQ(names, (std::vector<std::string>{"COVERAGE_GAP", "COMPONENT_MISMATCH", "ORPHAN_FMEA",
                                             "SEVERITY_NO_CONTROL", "CONNECTIVITY_GAP",
                                             "SAFETY_NO_TEST", "GATE"}));
  EXPECT_EQ(suites[0].attributes.at("failures"), "1");
  EXPECT_EQ(suites[1].attributes.at("tests"), "1");
  EXPECT_EQ(suites[1].attributes.at("failures"), "0");
  EXPECT_EQ(suites[2].attributes.at("tests"), "1");
  EXPECT_EQ(suites[2].attributes.at("failures"), "0");  // a warning passes

  auto cases = named(xml, "testcase");
  ASSERT_EQ(cases.size(), 7u);
  EXPECT_EQ(cases[0].attributes,
            (std::map<std::string, std::string>{{"name", name_of(r.violations[0])},
                                                {"classname", "murdal.COVERAGE_GAP"},
                                                {"file", "bom.csv"},
                                                {"line", "9"}}));
  // A check without findings gets one passing case named after the check, with neither file nor
  // line.
  EXPECT_EQ(cases[1].attributes,
            (std::map<std::string, std::string>{{"name", "COMPONENT_MISMATCH"},
                                                {"classname", "murdal.COMPONENT_MISMATCH"}}));
  EXPECT_EQ(cases[2].attributes.at("name"), name_of(r.violations[1]));
  EXPECT_EQ(cases[2].attributes.at("file"), "dfmea.xlsx");
  EXPECT_EQ(cases[3].attributes.count("file"), 0u);  // a finding read back has no source
  EXPECT_EQ(cases[6].attributes.at("classname"), "murdal.GATE");

  auto failures = named(xml, "failure");
  ASSERT_EQ(failures.size(), 2u);
  EXPECT_EQ(failures[0].attributes.at("type"), "error");
  EXPECT_EQ(failures[0].attributes.at("message"),
            "BOM component R7 (10k) has no linked DFMEA entry");
  EXPECT_THAT(failures[0].text, HasSubstr("\nRecommended action: Add DFMEA entry for R7 (10k)\n"
                                          "Location: bom.csv line 9\nFinding key: "));
  EXPECT_EQ(failures[1].attributes.at("message"), "Gate verdict FAIL");
  EXPECT_EQ(failures[1].text, "Gate verdict: FAIL\n" + failed_outcome(r).blocking_reasons[0]);

  auto outputs = named(xml, "system-out");
  // A finding that passes has no failure element to carry its details, so they go to system-out.
  // Workbook positions are called rows, CSV positions lines.
  ASSERT_EQ(outputs.size(), 2u);  // the two warnings
  EXPECT_THAT(outputs[0].text, HasSubstr("Location: dfmea.xlsx row 4\n"));
}

// Describes a gate outcome and the cases that must fail under it. Both flags act on the first
// finding, the only error.
struct VerdictCase {
  // Becomes part of the test's name, so it may hold only letters, digits and underscores and must
  // be unique in the table.
  const char* name;
  models::GateVerdict verdict;
  bool waive_error;
  bool drop_error;
  std::vector<std::string> fail_on_checks;
  std::vector<std::string> failing;  // classnames of the failing cases
};

class JunitVerdicts : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(JunitVerdicts, TheTestViewAgreesWithTheGate) {
  const VerdictCase& c = GetParam();
  models::GateResult r = located_result();
  GateOutcome gate;
  gate.verdict = c.verdict;
  gate.fail_on_checks = c.fail_on_checks;
  // Comes before the erase, since both address the finding at index 0 and the key has to be read
  // while the error is still there.
  if (c.waive_error)
    gate.waived[r.violations[0].finding_key] = {"W-2025-001", "Sensor unpopulated"};
  if (c.drop_error) r.violations.erase(r.violations.begin());
  auto xml = parse_xml(format_junit(r, sample_config(), "/p", {}, gate));
  std::vector<std::string> failing;
  const auto all = xml;
  for (std::size_t i = 0; i < all.size(); ++i)
    if (all[i].name == "failure") failing.push_back(all[i - 1].attributes.at("classname"));
  EXPECT_EQ(failing, c.failing);
  EXPECT_EQ(xml.front().attributes.at("failures"), std::to_string(c.failing.size()));
  if (c.waive_error) {
    EXPECT_THAT(named(xml, "system-out")[0].text,
                HasSubstr("\nWaived by W-2025-001: Sensor unpopulated"));
  }
}

// The GATE case fails for FAIL and CONDITIONAL but passes for WARN. A waived error passes even
// while the gate waits, and a listed check turns its warning into a failure. In the last row no
// finding blocks, yet the gate case still reports the failed verdict.
INSTANTIATE_TEST_SUITE_P(
    Table, JunitVerdicts,
    ::testing::Values(VerdictCase{"Fail",
                                  models::GateVerdict::FAIL,
                                  false,
                                  false,
                                  {},
                                  {"murdal.COVERAGE_GAP", "murdal.GATE"}},
                      VerdictCase{"WaivedErrorPassesTheVerdictWaits",
                                  models::GateVerdict::CONDITIONAL,
                                  true,
                                  false,
                                  {},
                                  {"murdal.GATE"}},
                      VerdictCase{"WarningsOnly", models::GateVerdict::WARN, false, true, {}, {}},
                      VerdictCase{"FailOnCheckWarningsFail",
                                  models::GateVerdict::FAIL,
                                  false,
                                  true,
                                  {"ORPHAN_FMEA"},
                                  {"murdal.ORPHAN_FMEA", "murdal.GATE"}},
                      VerdictCase{"ScoreBelowThresholdFailsTheVerdictOnly",
                                  models::GateVerdict::FAIL,
                                  false,
                                  true,
                                  {},
                                  {"murdal.GATE"}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(Junit, FindingsWithOneKeyStillGetNamesOfTheirOwn) {
  models::GateResult r = located_result();
  // The copy shares the finding key, so entity and key alone would give two equal names. The first
  // keeps the plain name and the repeat gets " #2".
  r.violations.push_back(r.violations[1]);
  auto cases = named(parse_xml(format_junit(r, sample_config(), "/p")), "testcase");
  EXPECT_EQ(cases[2].attributes.at("name"), name_of(r.violations[1]));
  EXPECT_EQ(cases[3].attributes.at("name"), name_of(r.violations[1]) + " #2");
}

TEST(Junit, HostileTextStaysWellFormedAndReadsBack) {
  models::GateResult r = sample_result();
  r.violations.erase(r.violations.begin() + 1, r.violations.end());
  r.violations[0].entity_id = "R\"1\" <&> ]]>";
  // The string is split after \x01 because a hex escape takes in every hex digit that follows, and
  // "d" is one. The lone \xC3 is a UTF-8 lead byte without its second byte, as the next character
  // starts with a lead byte of its own.
  r.violations[0].message = std::string("a\tb\r\nc\x01") + "d\xFF\xC3" + "\u00e9\u2192\U0001F600";
  auto xml = parse_xml(format_junit(r, sample_config(), "/p"));
  auto cases = named(xml, "testcase");
  // The control character and the two stray bytes each turn into one U+FFFD. The tab, carriage
  // return and line feed come back unchanged, even from the attribute, where a parser would turn
  // raw ones into spaces.
  const std::string replaced =
      std::string("a\tb\r\nc\uFFFD") + "d\uFFFD\uFFFD\u00e9\u2192\U0001F600";
  EXPECT_EQ(named(xml, "failure")[0].attributes.at("message"), replaced);
  EXPECT_THAT(named(xml, "failure")[0].text, ::testing::StartsWith(replaced + "\n"));
  EXPECT_EQ(cases[0].attributes.at("name"), "R\"1\" <&> ]]> [" + r.violations[0].finding_key + "]");
}

struct EscapeCase {
  std::string text;
  // In an attribute, quotes, tabs and line feeds are escaped as well. A carriage return is escaped
  // in both places, since parsers turn a raw one into a line feed.
  bool attribute;
  std::string escaped;
};

class XmlEscape : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(XmlEscape, Escapes) {
  EXPECT_EQ(xml_escape(GetParam().text, GetParam().attribute), GetParam().escaped);
}

// Each byte of a broken sequence is replaced singly, so the three bytes of the surrogate give
// three marks. U+FFFE is valid UTF-8 but not allowed in XML, so its three bytes give only one. The
// explicit length of 4 keeps the text from ending at its embedded zero byte.
INSTANTIATE_TEST_SUITE_P(
    Table, XmlEscape,
    ::testing::Values(EscapeCase{"a<b>&\"c\"", true, "a&lt;b&gt;&amp;&quot;c&quot;"},
                      EscapeCase{"a<b>&\"c\"", false, "a&lt;b&gt;&amp;\"c\""},
                      EscapeCase{"l1\nl2\r\tx", true, "l1&#10;l2&#13;&#9;x"},
                      EscapeCase{"l1\nl2\r\tx", false, "l1\nl2&#13;\tx"},
                      EscapeCase{std::string("n\0u\x1F", 4), false, "n\uFFFDu\uFFFD"},
                      EscapeCase{"\xEF\xBF\xBE", false, "\uFFFD"},              // U+FFFE
                      EscapeCase{"\xED\xA0\x80", false, "\uFFFD\uFFFD\uFFFD"},  // a surrogate
                      EscapeCase{"\xC0\xAF", false, "\uFFFD\uFFFD"},            // overlong
                      EscapeCase{"\xE2\x86", false, "\uFFFD\uFFFD"},            // cut short
                      EscapeCase{"\u65E5\u672C \U00010348", true, "\u65E5\u672C \U00010348"}));

}  // namespace
}  // namespace murdal::reporters
