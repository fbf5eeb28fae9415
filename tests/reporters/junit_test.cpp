/*
 * Checks the JUnit report by reading it back with expat instead of comparing raw text, so
 * attribute order and spacing are free while malformed XML fails at once. A small parser flattens
 * the document into a list of elements, which the tests filter by name and index in document
 * order. Results come from the shared fixtures, with source positions added where locations
 * matter. The escaping function is then tested alone with a table of inputs.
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
  // Expat takes plain function pointers, so the handlers cannot capture and reach this state
  // through the user data pointer. Open elements are kept as indices because the elements vector
  // may reallocate as it grows, which would invalidate pointers into it.
  struct State {
    std::vector<Element> elements;
    std::vector<std::size_t> open;
  } state;
  XML_Parser parser = XML_ParserCreate("UTF-8");
  XML_SetUserData(parser, &state);
  XML_SetElementHandler(
      parser,
      [](void* data, const XML_Char* name, const XML_Char** attrs) {
        auto* s = static_cast<State*>(data);
        Element e{name, {}, {}};
        // Expat passes names and values alternately in one array that ends with a null pointer,
        // hence the step of two.
        for (int i = 0; attrs[i]; i += 2) e.attributes[attrs[i]] = attrs[i + 1];
        s->open.push_back(s->elements.size());
        s->elements.push_back(std::move(e));
      },
      [](void* data, const XML_Char*) { static_cast<State*>(data)->open.pop_back(); });
  // Expat may deliver one run of text in several calls, so the pieces are appended. Text after a
  // child closes goes to the parent again, because the child has been popped by then.
  XML_SetCharacterDataHandler(parser, [](void* data, const XML_Char* s, int len) {
    auto* st = static_cast<State*>(data);
    if (!st->open.empty())
      st->elements[st->open.back()].text.append(s, static_cast<std::size_t>(len));
  });
  // The final argument marks this as the last chunk; without it, a document that ends with open
  // elements would not be reported as an error.
  const bool ok =
      XML_Parse(parser, xml.data(), static_cast<int>(xml.size()), 1) != XML_STATUS_ERROR;
  // The error has to be read before the parser is freed, and the exception is thrown only
  // afterwards so that the parser does not leak.
  std::string error = ok ? "" : XML_ErrorString(XML_GetErrorCode(parser));
  XML_ParserFree(parser);
  if (!ok) throw std::runtime_error("not well formed: " + error);
  return state.elements;
}

// Keeps document order, so index 0 of the failures belongs to the first suite that has one.
std::vector<Element> named(const std::vector<Element>& all, const std::string& name) {
  std::vector<Element> out;
  for (const auto& e : all)
    if (e.name == name) out.push_back(e);
  return out;
}

// Only the first two findings get a source; the third keeps none, to cover a case without a
// location.
models::GateResult located_result() {
  models::GateResult r = sample_result();
  r.violations[0].source = {SourceInput::BOM, 9};
  r.violations[1].source = {SourceInput::FMEA, 4};
  return r;
}

TEST(Junit, OneSuitePerCheckFailingCasePerFindingPassingCaseOtherwise) {
  auto xml = parse_xml(format_junit(located_result(), sample_config(), "/p"));
  const Element& root = xml.front();
  EXPECT_EQ(root.name, "testsuites");
  // Six checks give six cases: three with one finding each and three that pass, which makes three
  // failures.
  EXPECT_EQ(root.attributes.at("tests"), "6");
  EXPECT_EQ(root.attributes.at("failures"), "3");

  auto suites = named(xml, "testsuite");
  std::vector<std::string> names;
  for (const auto& s : suites) names.push_back(s.attributes.at("name"));
  // Checks without findings are listed too, and the suite order decides the case indices used
  // below: 2 is ORPHAN_FMEA and 3 is SEVERITY_NO_CONTROL.
  EXPECT_EQ(names, (std::vector<std::string>{"COVERAGE_GAP", "COMPONENT_MISMATCH", "ORPHAN_FMEA",
                                             "SEVERITY_NO_CONTROL", "CONNECTIVITY_GAP",
                                             "SAFETY_NO_TEST"}));
  EXPECT_EQ(suites[0].attributes.at("failures"), "1");
  EXPECT_EQ(suites[1].attributes.at("tests"), "1");
  EXPECT_EQ(suites[1].attributes.at("failures"), "0");

  auto cases = named(xml, "testcase");
  ASSERT_EQ(cases.size(), 6u);
  // Compares the complete attribute map, so an unexpected extra attribute fails as well.
  EXPECT_EQ(cases[0].attributes,
            (std::map<std::string, std::string>{{"name", "R7"},
                                                {"classname", "murdal.COVERAGE_GAP"},
                                                {"file", "bom.csv"},
                                                {"line", "9"}}));
  // A passing case takes the name of its check, as there is no entity to name, and has neither
  // file nor line.
  EXPECT_EQ(cases[1].attributes,
            (std::map<std::string, std::string>{{"name", "COMPONENT_MISMATCH"},
                                                {"classname", "murdal.COMPONENT_MISMATCH"}}));
  EXPECT_EQ(cases[2].attributes.at("file"), "dfmea.xlsx");
  EXPECT_EQ(cases[3].attributes.count("file"), 0u);  // a finding read back has no source

  auto failures = named(xml, "failure");
  ASSERT_EQ(failures.size(), 3u);
  EXPECT_EQ(failures[0].attributes.at("type"), "error");
  EXPECT_EQ(failures[1].attributes.at("type"), "warning");
  EXPECT_EQ(failures[0].attributes.at("message"),
            "BOM component R7 (10k) has no linked DFMEA entry");
  // The CSV location is worded as a line and the workbook location below as a row.
  EXPECT_THAT(failures[0].text, HasSubstr("\nRecommended action: Add DFMEA entry for R7 (10k)\n"
                                          "Location: bom.csv line 9\nFinding key: "));
  EXPECT_THAT(failures[1].text, HasSubstr("Location: dfmea.xlsx row 4\n"));
}

TEST(Junit, WaivedFindingNamesItsWaiver) {
  models::GateResult r = located_result();
  // Waivers are looked up by finding key. The waived finding is still reported as a failure; the
  // waiver only adds a line to its text.
  WaivedFindings waived = {{r.violations[0].finding_key, {"W-2025-001", "Sensor unpopulated"}}};
  auto failures = named(parse_xml(format_junit(r, sample_config(), "/p", waived)), "failure");
  EXPECT_THAT(failures[0].text, HasSubstr("\nWaived by W-2025-001: Sensor unpopulated"));
  EXPECT_THAT(failures[1].text, ::testing::Not(HasSubstr("Waived")));
}

TEST(Junit, HostileTextStaysWellFormedAndReadsBack) {
  models::GateResult r = sample_result();
  // Leaves a single finding, so index 0 below can only be the altered one.
  r.violations.erase(r.violations.begin() + 1, r.violations.end());
  r.violations[0].entity_id = "R\"1\" <&> ]]>";
  // The literal is split after \x01 because a hex escape takes all hex digits that follow, and the
  // "d" would become part of it. 0xC3 starts a two-byte sequence, but the next byte begins another
  // character, so it is invalid on its own.
  r.violations[0].message = std::string("a\tb\r\nc\x01") + "d\xFF\xC3" + "\u00e9\u2192\U0001F600";
  auto xml = parse_xml(format_junit(r, sample_config(), "/p"));
  auto cases = named(xml, "testcase");
  EXPECT_EQ(cases[0].attributes.at("name"), "R\"1\" <&> ]]>");
  // Each invalid byte and the control character become one U+FFFD. Tab, carriage return and
  // newline read back unchanged only because they are written as character references; a parser
  // turns raw ones in an attribute into spaces.
  const std::string replaced =
      std::string("a\tb\r\nc\uFFFD") + "d\uFFFD\uFFFD\u00e9\u2192\U0001F600";
  EXPECT_EQ(named(xml, "failure")[0].attributes.at("message"), replaced);
  EXPECT_THAT(named(xml, "failure")[0].text, ::testing::StartsWith(replaced + "\n"));
}

// The flag selects attribute rules, which also escape quotes, tabs and newlines.
struct EscapeCase {
  std::string text;
  bool attribute;
  std::string escaped;
};

class XmlEscape : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(XmlEscape, Escapes) {
  EXPECT_EQ(xml_escape(GetParam().text, GetParam().attribute), GetParam().escaped);
}

// Carriage return is escaped in both modes, since a parser would otherwise turn it into a newline.
// Bad UTF-8 gives one U+FFFD per byte, so the three-byte surrogate gives three, while U+FFFE is
// well encoded but not allowed in XML and gives one. The string with a zero byte states its length
// 4, because it would otherwise end at that byte.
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
