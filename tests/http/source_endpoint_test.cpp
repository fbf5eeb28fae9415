// GET /gate/source (a finding's BOM line and FMEA rows as they stand in the
// files) and the locations GET /gate/run/{run_id} adds when asked.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../support/project_fixture.hpp"
#include "http_fixture.hpp"

namespace murdal::http {
namespace {

namespace fs = std::filesystem;
using murdal::testing::body_of;
using murdal::testing::query;
using murdal::testing::TempDir;
using murdal::testing::TestServer;
using murdal::testing::write_small_project;
using murdal::testing::write_text;
using ::testing::ElementsAre;

// Gives the tests a stored run to refer to. A failed check throws, which ends the calling test at
// once instead of letting it go on with an empty id.
std::string checked_run(httplib::Client& c, const fs::path& root) {
  Json body = Json::object();
  body["project_root"] = root.string();
  auto res = c.Post("/gate/check", body.dump(), "application/json");
  if (!res || res->status != 200) throw std::runtime_error("check failed");
  return body_of(res)["run_id"];
}

// "heading=text" of each cell.
std::vector<std::string> cells(const Json& line) {
  std::vector<std::string> out;
  for (const auto& c : line["cells"])
    out.push_back(c["heading"].get<std::string>() + "=" + c["text"].get<std::string>());
  return out;
}

TEST(SourceEndpoint, AComponentsBomLineAndFmeaRowsUnderTheirHeadings) {
  TempDir project;
  write_small_project(project.path());
  TestServer server;
  auto c = server.client();
  const std::string root = project.path().string();

  // Letter case aside, as the checks compare references.
  Json c1 = body_of(c->Get("/gate/source" + query({{"project_root", root}, {"reference", "c1"}})));
  EXPECT_EQ(c1["bom"]["file"], "bom.csv");
  ASSERT_EQ(c1["bom"]["lines"].size(), 1u);
  // Lines are those of the file, counted from 1 with the headings included, so they match what an
  // editor shows. The FMEA rows below are counted the same way: F-003 is in row 4 and F-004 in row
  // 5.
  EXPECT_EQ(c1["bom"]["lines"][0]["line"], 4);
  EXPECT_THAT(
      cells(c1["bom"]["lines"][0]),
      ElementsAre("Reference=C1", "Value=100uF", "Part Number=EEE-FK1V101P", "Footprint=CP_8x10"));
  // A cell has two names: the heading as the file spells it (Value) and the field the program
  // reads it as (value). The same holds for Item and item in the FMEA.
  EXPECT_EQ(c1["bom"]["lines"][0]["cells"][1]["field"], "value");
  ASSERT_EQ(c1["fmea"]["rows"].size(), 1u);
  const Json& row = c1["fmea"]["rows"][0];
  EXPECT_EQ(row["row"], 4);
  EXPECT_EQ(row["id"], "F-003");
  EXPECT_EQ(c1["fmea"]["sheet"], "Sheet1");
  EXPECT_EQ(cells(row)[1], "Item=Bulk capacitor");
  EXPECT_EQ(row["cells"][1]["field"], "item");
  EXPECT_EQ(c1["run_id"], nullptr);

  // A row by its id alone; a reference the BOM lacks has no line.
  Json byId =
      body_of(c->Get("/gate/source" + query({{"project_root", root}, {"fmea_id", "F-004"}})));
  // Without a reference there is nothing to look up in the BOM, yet the answer still carries its
  // bom part, with an empty list of lines.
  EXPECT_TRUE(byId["bom"]["lines"].empty());
  ASSERT_EQ(byId["fmea"]["rows"].size(), 1u);
  EXPECT_EQ(byId["fmea"]["rows"][0]["row"], 5);
}

TEST(SourceEndpoint, SaysWhichInputsChangedSinceTheRun) {
  TempDir project;
  write_small_project(project.path());
  TestServer server;
  auto c = server.client();
  const std::string root = project.path().string();
  const std::string run_id = checked_run(*c, project.path());
  // Asks afresh on each call with the same run id, so the two expectations differ only by the edit
  // made between them.
  auto changed = [&] {
    return body_of(c->Get("/gate/source" + query({{"project_root", root},
                                                  {"reference", "U1"},
                                                  {"run_id", run_id}})))["changed_since_run"];
  };
  EXPECT_EQ(changed(), Json::array());
  // U1 stays in the new text, so the reference still resolves, and only its surroundings change.
  // The FMEA is untouched and must not be listed.
  write_text(project.path() / "bom.csv", "Reference,Value\nD1,SS34\nU1,LM2596\n");
  EXPECT_EQ(changed(), Json::array({"bom"}));
}

// A schematic as the BOM: a part's line is its symbol's in the sheet file that places it.
TEST(SourceEndpoint, ASubSheetPartNamesItsOwnSheetFile) {
  TempDir project;
  murdal::testing::write_two_instance_project(project.path());
  TestServer server;
  auto c = server.client();
  const std::string root = project.path().string();
  Json r4 = body_of(c->Get("/gate/source" + query({{"project_root", root}, {"reference", "R4"}})));
  // The file is the sub-sheet's path relative to the project, not the top schematic named in the
  // configuration.
  EXPECT_EQ(r4["bom"]["file"], "io/part.kicad_sch");
  ASSERT_EQ(r4["bom"]["lines"].size(), 1u);
  EXPECT_EQ(r4["bom"]["lines"][0]["line"], 13);  // the second symbol of io/part.kicad_sch
  // The cells are headed reference and value in lower case here, where a CSV gives the headings of
  // its own first row.
  EXPECT_THAT(cells(r4["bom"]["lines"][0]), ElementsAre("reference=R4", "value=22k"));
}

TEST(SourceEndpoint, RefusesWhatNamesNothing) {
  TempDir project;
  write_small_project(project.path());
  TempDir outside;
  // The outside BOM has a row for U1, the reference asked for below, so if the file were read its
  // text would appear in the answer.
  write_text(outside.path() / "bom.csv", "Reference,Value\nU1,secret\n");
  TempDir escaping;
  write_small_project(escaping.path());
  write_text(escaping.path() / ".murdal.yml",
             "version: \"0.3\"\ninputs:\n  bom: " + (outside.path() / "bom.csv").string() +
                 "\n  fmea: dfmea.xlsx\n");
  TestServer server;
  auto c = server.client();
  const std::string root = project.path().string();
  // Each row breaks one thing in a request. The details are compared whole, so the offending run
  // id must come back exactly as sent. The explicit length 4 in the last row is needed: a plain
  // literal would end at the NUL and ask for the valid reference U1.
  const struct {
    std::vector<std::pair<std::string, std::string>> params;
    int status;
    const char* detail;
  } cases[] = {
      {{{"project_root", root}}, 400, "reference or fmea_id is required"},
      {{{"project_root", ""}, {"reference", "U1"}}, 400, "project_root is required"},
      {{{"project_root", root}, {"reference", "U1"}, {"run_id", "run-none"}},
       404,
       "Run not found: run-none"},
      {{{"project_root", root}, {"reference", "U1"}, {"run_id", "../../x"}},
       404,
       "Run not found: ../../x"},
      {{{"project_root", root}, {"reference", std::string("U1\0x", 4)}},
       400,
       "Query parameter reference holds a NUL character"},
  };
  for (const auto& k : cases) {
    auto res = c->Get("/gate/source" + query(k.params));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, k.status) << res->body;
    EXPECT_EQ(body_of(res)["detail"], k.detail);
  }
  // A project's configuration cannot show another file of the machine.
  auto res = c->Get("/gate/source" +
                    query({{"project_root", escaping.path().string()}, {"reference", "U1"}}));
  // The refusal is a 500 here, unlike the 403 of the schematic endpoints. The second check matters
  // as much as the status, since an error message could quote the line it failed on.
  EXPECT_EQ(res->status, 500);
  EXPECT_EQ(res->body.find("secret"), std::string::npos);
}

TEST(RunEndpoint, AddsEachFindingsLocationOnlyWhenAsked) {
  TempDir project;
  write_small_project(project.path());
  TestServer server;
  auto c = server.client();
  const std::string run_id = checked_run(*c, project.path());
  const std::string path = "/gate/run/" + run_id;
  const std::string root = project.path().string();

  auto plain = c->Get(path + query({{"project_root", root}}));
  const fs::path stored = project.path() / ".murdal" / "runs" / (run_id + ".json");
  // Without the flag the answer equals the stored run file, so locations are worked out for the
  // request and are not part of the record.
  EXPECT_EQ(body_of(plain), json_text::parse(murdal::testing::read_text(stored)));

  Json located = body_of(c->Get(path + query({{"project_root", root}, {"locations", "true"}})));
  const Json& first = located["violations"][0];
  EXPECT_EQ(first["check_id"], "COVERAGE_GAP");
  EXPECT_EQ(first["location"]["bom"]["line"], 5);
  // The location is added beside the finding's own fields: the stored hint remains empty although
  // a line was found.
  EXPECT_EQ(first["location_hint"], "");
}

// What the findings table asks to tell new findings: the new ones listed, the counts all there.
TEST(DiffEndpoint, ListsOnlyTheNewFindingsWhenAsked) {
  TempDir project;
  write_small_project(project.path());
  TestServer server;
  auto c = server.client();
  const std::string first = checked_run(*c, project.path());
  // Between the runs the BOM gains D2, which becomes the one new finding. The older findings have
  // to persist, or the lists compared below would have nothing to leave out.
  write_text(project.path() / "bom.csv",
             "Reference,Value,Part Number,Footprint\nU1,LM2596,LM2596S-5.0,TO-263-5\n"
             "R1,10k,RC0603FR-0710KL,0603\nC1,100uF,EEE-FK1V101P,CP_8x10\nD1,SS34,SS34,SMA\n"
             "D2,SS34,SS34,SMA\n");
  const std::string second = checked_run(*c, project.path());
  Json body = Json::object();
  body["project_root"] = project.path().string();
  body["run_id"] = second;
  body["baseline"] = first;
  const Json whole = body_of(c->Post("/gate/diff", body.dump(), "application/json"));
  const Json lean = body_of(c->Post("/gate/diff?lists=new", body.dump(), "application/json"));
  EXPECT_EQ(lean["new_findings"], whole["new_findings"]);
  // Stops the test unless there is exactly one new finding, because the next line reads the first
  // element.
  ASSERT_EQ(lean["new_count"], 1);
  EXPECT_EQ(lean["new_findings"][0]["current"]["entity_id"], "D2");
  // Shortening the lists must not touch the counts: they still describe the full comparison, so a
  // count above zero can stand next to an empty list.
  for (const char* key : {"new_count", "resolved_count", "persistent_count"})
    EXPECT_EQ(lean[key], whole[key]) << key;
  // Shows that there were persistent findings to drop; without it the empty list in the short
  // answer would prove nothing.
  EXPECT_FALSE(whole["persistent_findings"].empty());
  EXPECT_TRUE(lean["persistent_findings"].empty());
  EXPECT_TRUE(lean["resolved_findings"].empty());
}

}  // namespace
}  // namespace murdal::http
