/*
 * Checks the JSON form of a gate result that carries errors, warnings and a diff summary. One test
 * takes a scored result and compares the whole text; the other builds a change decision and checks
 * the dictionary first, then the indented text made from the same result. Key order is part of
 * what is checked, since the expected strings are compared literally.
 */
#include "reporters/json_out.hpp"

#include <gtest/gtest.h>

#include "fixtures.hpp"

namespace murdal::reporters::json_out {
namespace {

TEST(JsonOut, ScoredResultHasEmptyLists) {
  // The sample holds three violations, yet both lists are empty: they are filled from the errors
  // and warnings members, which a scored result leaves unset.
  EXPECT_EQ(format_json(testing::sample_result()),
            "{\n"
            "  \"version\": \"0.1.0\",\n"
            "  \"verdict\": \"WARN\",\n"
            "  \"metadata\": {},\n"
            "  \"errors\": [],\n"
            "  \"warnings\": [],\n"
            "  \"diff_summary\": []\n"
            "}");
}

TEST(JsonOut, ChangeDecisionInKeyOrderWithUnescapedText) {
  models::GateResult r{models::GateVerdict::FAIL};
  r.metadata = Json{{"decision_version", "1.0"}, {"error_count", 1}};
  // The trailing empty optional produces no key in the dump below, not even a null.
  r.errors.push_back({"SAFETY_REQ_TEST", models::Severity::ERROR, "Sévérité — 重大度", "U1",
                      "Add a test", models::FailCategory::RISK_FAIL, std::nullopt});
  models::DiffEvent e{models::DiffEventType::COMPONENT_CHANGED, "component", "U1"};
  // A plain string and an object are used to show that old and new values keep their own JSON
  // type.
  e.old_value = "LM2596";
  e.new_value = Json{{"value", "TPS5430"}};
  r.diff_summary.push_back(e);

  Json dict = _gate_result_to_dict(r);
  std::vector<std::string> keys;
  for (auto it = dict.begin(); it != dict.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "verdict", "metadata", "errors", "warnings",
                                            "diff_summary"}));
  EXPECT_EQ(dict["metadata"]["error_count"], 1);
  // dump() writes the keys in stored order, where category comes third although it is set later in
  // the finding above.
  EXPECT_EQ(dict["errors"][0].dump(),
            R"({"rule_id":"SAFETY_REQ_TEST","severity":"error","category":"RISK_FAIL",)"
            R"("entity_id":"U1","message":"Sévérité — 重大度","recommended_action":"Add a test"})");
  EXPECT_EQ(dict["diff_summary"][0].dump(),
            R"({"event_type":"component_changed","entity_type":"component","entity_id":"U1",)"
            R"("old_value":"LM2596","new_value":{"value":"TPS5430"},"metadata":{}})");

  // The second argument is the indent width, so top-level keys are preceded by four spaces.
  std::string text = format_json(r, 4);
  EXPECT_NE(text.find("\n    \"verdict\": \"FAIL\""), std::string::npos);
  EXPECT_NE(text.find("Sévérité — 重大度"), std::string::npos);
  EXPECT_NE(text.back(), '\n');
}

}  // namespace
}  // namespace murdal::reporters::json_out
