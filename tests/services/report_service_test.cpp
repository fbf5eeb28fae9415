// The review pack holds what a review files (gate status, findings with their drawings,
// waivers, sign-offs, inputs, trace), fetches nothing from elsewhere and escapes every text
// that came from the project.
#include "services/report_service.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "../support/project_fixture.hpp"
#include "platform/version.hpp"
#include "services/errors.hpp"
#include "services/history_service.hpp"
#include "services/service.hpp"
#include "services/signoff_service.hpp"
#include "services/waiver_service.hpp"

namespace murdal::services {
namespace {

namespace fs = std::filesystem;
using murdal::testing::TempDir;
using murdal::testing::write_small_project;
using murdal::testing::write_text;
using ::testing::HasSubstr;
using ::testing::Not;

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(ReviewPack, HoldsTheRecordsOfTheRunAndNothingFromElsewhere) {
  TempDir project;
  write_small_project(project.path());
  run_gate_check(project.path());
  WaiverService(project.path())
      .create_waiver("COVERAGE_GAP", "D1", "Dana <QA>", "<b>footprint reused</b>", "2099-01-01");
  const std::string run_id = run_gate_check(project.path())["run_id"];
  SignoffService(project.path()).create_signoff(run_id, "approved", "Erin", "reviewed on paper");

  const std::string html = review_pack_html(project.path(), "latest");
  const Json run = *HistoryService(project.path()).get_run(run_id);
  EXPECT_THAT(html, HasSubstr(run_id));
  for (const Json& v : run["violations"])
    EXPECT_THAT(html, HasSubstr(v["finding_key"].get<std::string>()));
  EXPECT_THAT(html, HasSubstr(run["inputs"]["bom"]["sha256"].get<std::string>()));
  EXPECT_THAT(html, HasSubstr(std::string("MURDAL Quality Gate v") + TOOL_VERSION));
  EXPECT_THAT(html, HasSubstr("Score against the pass threshold"));
  EXPECT_THAT(html, HasSubstr("waived (W-"));
  EXPECT_THAT(html, HasSubstr("reviewed on paper"));
  EXPECT_THAT(html, HasSubstr("blocking_violations_check"));  // the audit trace
  // Texts from the project are escaped.
  EXPECT_THAT(html, HasSubstr("&lt;b&gt;footprint reused&lt;/b&gt;"));
  EXPECT_THAT(html, HasSubstr("Dana &lt;QA&gt;"));
  EXPECT_THAT(html, Not(HasSubstr("<b>footprint")));
  // The parts drawn: a component, and both ends of a connection on one window.
  EXPECT_THAT(html, HasSubstr("aria-label=\"C1 on board.kicad_sch\""));
  EXPECT_THAT(html, HasSubstr("aria-label=\"U1, C1 on board.kicad_sch\""));
  EXPECT_EQ(count(html, "<g id=\"sheet-"), 1u);  // each sheet drawn once
  // Self-contained: no script, no link, no fetch; the only address is the SVG namespace.
  for (const char* outside : {"<script", "<link", "src=", "url(", "@import"})
    EXPECT_THAT(html, Not(HasSubstr(outside))) << outside;
  EXPECT_EQ(count(html, "http"),
            count(html, "http://www.w3.org/2000/svg") + count(html, "http-equiv"));
}

TEST(ReviewPack, SaysWhichInputsChangedSinceTheRun) {
  TempDir project;
  write_small_project(project.path());
  run_gate_check(project.path());
  write_text(project.path() / "bom.csv", "Reference,Value\nU1,LM2596\n");
  fs::remove(project.path() / "board.kicad_sch");
  const std::string html = review_pack_html(project.path(), "");
  EXPECT_THAT(html, HasSubstr("changed since the run"));
  EXPECT_THAT(html, HasSubstr("missing"));
  EXPECT_THAT(html, HasSubstr("no finding is drawn"));
}

// One sheet file placed twice: each part is drawn on its own instance, named as that
// instance names it, and every sheet instance is drawn once however many findings it shows.
TEST(ReviewPack, DrawsEachPartOnTheSheetInstanceThatPlacesIt) {
  TempDir project;
  const fs::path root = project.path();
  murdal::testing::write_two_instance_project(root);
  run_gate_check(root);

  const std::string html = review_pack_html(root, "latest");
  EXPECT_THAT(html, HasSubstr("aria-label=\"R1 on io/part.kicad_sch (sheet /left)\""));
  EXPECT_THAT(html, HasSubstr("aria-label=\"R3 on io/part.kicad_sch (sheet /left)\""));
  EXPECT_THAT(html, HasSubstr("aria-label=\"R2 on io/part.kicad_sch (sheet /right)\""));
  EXPECT_THAT(html, HasSubstr("aria-label=\"R4 on io/part.kicad_sch (sheet /right)\""));
  // A connection across sheets: drawn where one end is, the other end named.
  EXPECT_THAT(html, HasSubstr("R5 on root.kicad_sch; R3 on another sheet"));
  EXPECT_THAT(html, HasSubstr("R3 on io/part.kicad_sch (sheet /left); R4 on another sheet"));
  EXPECT_EQ(count(html, "<g id=\"sheet-"), 3u);
  // Each instance's drawing names its own parts, not the other instance's.
  const std::size_t right = html.rfind("<g id=\"sheet-", html.find("data-ref=\"R2\""));
  ASSERT_NE(right, std::string::npos);
  const std::string drawn = html.substr(right, html.find("<g id=\"sheet-", right + 1) - right);
  EXPECT_THAT(drawn, HasSubstr("data-ref=\"R4\""));
  EXPECT_THAT(drawn, Not(HasSubstr("data-ref=\"R1\"")));
  EXPECT_THAT(drawn, Not(HasSubstr("data-ref=\"R3\"")));
}

// The drawn sheets together stay under 8 MiB: a sheet whose drawing would pass that is left
// out, and the findings on it are counted instead of drawn.
TEST(ReviewPack, LeavesOutASheetWhoseDrawingWouldPassTheBound) {
  TempDir project;
  const fs::path root = project.path();
  murdal::testing::write_two_instance_project(root);
  std::string sheet = murdal::testing::read_text(root / "root.kicad_sch");
  sheet.erase(sheet.rfind(')'));
  const std::string note(100000, 'W');
  for (int i = 0; i < 85; ++i)
    sheet += "(text \"" + note + "\" (at 10 " + std::to_string(30 + i) +
             " 0) (effects (font (size 1 1))))\n";
  sheet +=
      "(symbol (lib_id \"T:R\") (at 20 20 0) (uuid \"u9\") (property \"Reference\" \"R9\"))\n)\n";
  write_text(root / "root.kicad_sch", sheet);
  run_gate_check(root);

  const std::string html = review_pack_html(root, "latest");
  // The root sheet is the one left out: its parts R5 and R9, and R5's two connections.
  EXPECT_THAT(html, Not(HasSubstr("aria-label=\"R9 on")));
  EXPECT_THAT(html, Not(HasSubstr("aria-label=\"R5 on")));
  EXPECT_THAT(html, HasSubstr("aria-label=\"R4 on io/part.kicad_sch (sheet /right)\""));
  EXPECT_THAT(html, HasSubstr("Drawings of 4 more findings were left out"));
  EXPECT_LT(html.size(), std::size_t{1} << 20);
}

TEST(ReviewPack, RefusesARunThatIsNotThere) {
  TempDir project;
  write_small_project(project.path());
  try {
    review_pack_html(project.path(), "latest");
    ADD_FAILURE() << "no error";
  } catch (const NotFoundError& e) {
    EXPECT_STREQ(e.what(), "No runs found for project");
  }
  run_gate_check(project.path());
  try {
    review_pack_html(project.path(), "run-20260101-000000-abcdef");
    ADD_FAILURE() << "no error";
  } catch (const NotFoundError& e) {
    EXPECT_STREQ(e.what(), "Run not found: run-20260101-000000-abcdef");
  }
}

}  // namespace
}  // namespace murdal::services
