// The schematic endpoints over loopback: the sheet hierarchy of a two-level design whose
// sub-sheet is placed twice, one instance drawn as SVG, and the paths they refuse.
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
using murdal::testing::write_text;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::UnorderedElementsAre;

// The pins end 3.81 from the symbol's origin. Library y runs up and sheet y runs down, so for a
// part placed at y 50, pin 1 at +3.81 lands at 50 - 3.81 = 46.19 and pin 2 at 53.81. The wires in
// both sheets start at exactly those coordinates, so moving a part or changing a pin offset breaks
// the connections and the net names expected below.
constexpr const char* kResistor = R"((lib_symbols
    (symbol "Device:R" (pin_numbers hide) (pin_names (offset 0))
      (symbol "R_0_1" (rectangle (start -1.016 2.54) (end 1.016 -2.54)))
      (symbol "R_1_1"
        (pin passive line (at 0 3.81 270) (length 1.27) (name "~") (number "1"))
        (pin passive line (at 0 -3.81 90) (length 1.27) (name "~") (number "2")))))
)";

// The root places R1 and the file amp.kicad_sch twice; KiCad 6 keeps the references and
// page numbers of every instance in the root.
std::string root_sheet(const std::string& amp_file) {
  // Each raw literal before amp_file ends in an opening quote and the one after it begins with the
  // closing quote, so the name lands between quotes, unescaped. The three wires do not touch each
  // other. Only the shared label EN makes them one net, which is how R1 and both sheet pins come
  // to be on /EN. Nothing is attached to pin 2 of R1.
  return std::string("(kicad_sch (version 20211123) (generator eeschema) (uuid \"root-u\")\n") +
         "(paper \"A4\")\n" + kResistor + R"(
  (wire (pts (xy 100 46.19) (xy 100 40)) (uuid "w1"))
  (label "EN" (at 100 40 0) (uuid "l1"))
  (wire (pts (xy 150 105) (xy 140 105)) (uuid "w2"))
  (label "EN" (at 140 105 0) (uuid "l2"))
  (symbol (lib_id "Device:R") (at 100 50 0) (unit 1) (uuid "r1")
    (property "Reference" "R1" (id 0) (at 102 49 0))
    (property "Value" "10k" (id 1) (at 102 51 0)))
  (sheet (at 150 100) (size 20 10) (uuid "s-a")
    (property "Sheet name" "Amp A" (id 0) (at 150 99 0))
    (property "Sheet file" ")" +
         amp_file + R"(" (id 1) (at 150 111 0))
    (pin "EN" input (at 150 105 180)))
  (sheet (at 150 130) (size 20 10) (uuid "s-b")
    (property "Sheet name" "Amp B" (id 0) (at 150 129 0))
    (property "Sheet file" ")" +
         amp_file + R"(" (id 1) (at 150 141 0))
    (pin "EN" input (at 150 135 180)))
  (wire (pts (xy 150 135) (xy 140 135)) (uuid "w3"))
  (junction (at 140 105) (diameter 0) (uuid "j1"))
  (label "EN" (at 140 135 0) (uuid "l3"))
  (sheet_instances (path "/" (page "1")) (path "/s-a" (page "2")) (path "/s-b" (page "3")))
  (symbol_instances
    (path "/r1" (reference "R1") (unit 1) (value "10k") (footprint ""))
    (path "/s-a/r-amp" (reference "R10") (unit 1) (value "1k") (footprint ""))
    (path "/s-b/r-amp" (reference "R20") (unit 1) (value "1k") (footprint "")))
)
)";
}

// The sheet's own reference is the placeholder R?, so an R10 or R20 in an answer can only come
// from the root's symbol_instances, looked up by a path such as /s-b/r-amp. Pin 1 at (50, 46.19)
// meets the hierarchical label EN, which the parent's sheet pin carries upwards. Pin 2 at (50,
// 53.81) meets the wire to OUT, a name that stays local to each instance.
constexpr const char* kAmpSheet =
    R"((kicad_sch (version 20211123) (generator eeschema) (uuid "amp-u")
  (paper "A4")
  (lib_symbols
    (symbol "Device:R" (pin_numbers hide) (pin_names (offset 0))
      (symbol "R_1_1"
        (pin passive line (at 0 3.81 270) (length 1.27) (name "~") (number "1"))
        (pin passive line (at 0 -3.81 90) (length 1.27) (name "~") (number "2")))))
  (hierarchical_label "EN" (shape input) (at 50 46.19 90) (uuid "h1"))
  (wire (pts (xy 50 53.81) (xy 50 60)) (uuid "w1"))
  (label "OUT" (at 50 60 0) (uuid "l1"))
  (symbol (lib_id "Device:R") (at 50 50 0) (unit 1) (uuid "r-amp")
    (property "Reference" "R?" (id 0) (at 52 49 0))
    (property "Value" "1k" (id 1) (at 52 51 0)))
)
)";

// The configuration names bom.csv and dfmea.xlsx, but neither is written: the schematic endpoints
// have to answer from the netlist input alone. amp.kicad_sch is written whatever amp_file says, so
// a design that points elsewhere still has a good copy inside the project.
void write_design(const fs::path& root, const std::string& amp_file = "amp.kicad_sch") {
  write_text(root / ".murdal.yml",
             "version: \"0.3\"\ninputs:\n  bom: bom.csv\n  fmea: dfmea.xlsx\n"
             "  netlist: top.kicad_sch\n");
  write_text(root / "top.kicad_sch", root_sheet(amp_file));
  write_text(root / "amp.kicad_sch", kAmpSheet);
}

std::string sheets_of(const fs::path& root) {
  return "/gate/schematic/sheets" + query({{"project_root", root.string()}});
}

std::string svg_of(const fs::path& root, const std::string& sheet) {
  return "/gate/schematic/svg" + query({{"project_root", root.string()}, {"sheet", sheet}});
}

TEST(SchematicEndpoints, TheHierarchyListsEveryInstanceWithItsPageReferencesAndNets) {
  TempDir project;
  write_design(project.path());
  TestServer server;
  auto res = server.client()->Get(sheets_of(project.path()));
  ASSERT_EQ(res->status, 200) << res->body;
  const Json body = body_of(res);
  EXPECT_EQ(body["schematic"], "top.kicad_sch");
  // One row for each instance, in the order the answer must list them, since rows and sheets are
  // compared by index.
  struct Expected {
    const char* path;
    const char* name;
    const char* parent;
    const char* file;
    const char* page;
    const char* reference;
    const char* local_net;
  };
  // An instance path is built from sheet uuids (/s-a), while a local net is named after the
  // sheet's name (/Amp A/OUT). Pages come from the root's sheet_instances. The root has neither
  // name nor parent, and its loose pin 2 yields a net of its own named after the part and pad.
  const Expected expected[] = {
      {"/", "", "", "top.kicad_sch", "1", "R1", "unconnected-(R1-Pad2)"},
      {"/s-a", "Amp A", "/", "amp.kicad_sch", "2", "R10", "/Amp A/OUT"},
      {"/s-b", "Amp B", "/", "amp.kicad_sch", "3", "R20", "/Amp B/OUT"},
  };
  const Json& sheets = body["sheets"];
  // This has to stop the test on a mismatch, because the loop indexes a const array and reading
  // past its end is undefined.
  ASSERT_EQ(sheets.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const Expected& e = expected[i];
    const Json& s = sheets[i];
    EXPECT_EQ(s["path"], e.path);
    EXPECT_EQ(s["name"], e.name);
    EXPECT_EQ(s["parent"], e.parent);
    EXPECT_EQ(s["file"], e.file);
    EXPECT_EQ(s["page"], e.page);
    EXPECT_EQ(s["references"], Json::array({e.reference}));
    // The enable net runs through every instance; the output stays on its own.
    EXPECT_THAT(s["nets"].get<std::vector<std::string>>(), UnorderedElementsAre("/EN", e.local_net))
        << e.path;
  }
}

TEST(SchematicEndpoints, AnInstanceIsDrawnWithItsOwnReferencesAndItsNetsMarked) {
  TempDir project;
  write_design(project.path());
  TestServer server;
  auto c = server.client();
  // A final slash names the same instance.
  for (const char* sheet : {"/s-b", "/s-b/"}) {
    auto res = c->Get(svg_of(project.path(), sheet));
    ASSERT_EQ(res->status, 200) << res->body;
    EXPECT_EQ(res->get_header_value("Content-Type"), "image/svg+xml");
    // An SVG opened as a page of its own can run script and load other resources, so the policy
    // must start from allowing nothing.
    EXPECT_THAT(res->get_header_value("Content-Security-Policy"), HasSubstr("default-src 'none'"));
    EXPECT_THAT(res->body, HasSubstr("<svg xmlns=\"http://www.w3.org/2000/svg\""));
    // Both sub-sheets share one file, so the reference shows which instance was drawn: R20 belongs
    // to /s-b, R10 to its sibling, and R? is what the file itself holds.
    EXPECT_THAT(res->body, HasSubstr("data-ref=\"R20\""));
    EXPECT_THAT(res->body, Not(HasSubstr("data-ref=\"R?\"")));
    EXPECT_THAT(res->body, Not(HasSubstr("data-ref=\"R10\"")));
    // Pin 1 takes the parent's net name by way of the hierarchical label, the sheet pin at (150,
    // 135) and the label EN on wire w3. Pin 2 keeps the instance's local name.
    EXPECT_THAT(res->body, HasSubstr("<g class=\"pin\" data-pin=\"1\" data-net=\"/EN\">"));
    EXPECT_THAT(res->body, HasSubstr("<g class=\"pin\" data-pin=\"2\" data-net=\"/Amp B/OUT\">"));
    EXPECT_THAT(res->body, HasSubstr("<g data-net=\"/Amp B/OUT\"><polyline class=\"wire\""));
    EXPECT_THAT(res->body, HasSubstr("class=\"label\" data-net=\"/Amp B/OUT\""));
  }
  // The root: its sheet pins, labels and junctions carry the net the enable line has; the
  // project file beside it sizes the junction dots (40 mils).
  write_text(project.path() / "top.kicad_pro",
             R"({"schematic": {"drawing": {"default_junction_size": 40}}})");
  // The project file appears only after the server has already drawn this design twice, so the
  // setting has to be picked up without a restart.
  auto root = c->Get(svg_of(project.path(), "/"));
  ASSERT_EQ(root->status, 200);
  EXPECT_THAT(root->body, HasSubstr("<g class=\"sheet-pin\" data-net=\"/EN\">"));
  EXPECT_THAT(root->body, HasSubstr("data-ref=\"R1\""));
  // The junction j1 has diameter 0 and so takes the project's default: 40 mils are 1.016 mm
  // across, a radius of 0.508.
  EXPECT_THAT(root->body, HasSubstr("<g data-net=\"/EN\"><circle class=\"junction\" cx=\"140\" "
                                    "cy=\"105\" r=\"0.508\""));

  const Json doc = body_of(c->Get("/openapi.json"));
  const Json& ok = doc["paths"]["/gate/schematic/svg"]["get"]["responses"]["200"];
  EXPECT_TRUE(ok["content"].contains("image/svg+xml"));
}

TEST(SchematicEndpoints, UnknownSheetsMissingSchematicsAndFilesOutsideTheProjectAreRefused) {
  // A complete, readable design, so the 403 rows are refused for where the files lie and not
  // because they are missing or malformed.
  TempDir outside;
  write_text(outside.path() / "amp.kicad_sch", kAmpSheet);
  write_text(outside.path() / "top.kicad_sch", root_sheet("amp.kicad_sch"));
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> setup;
    std::string sheet;  // "" asks for the hierarchy
    int status;
    std::string detail;
  };
  const std::string out = outside.path().string();
  // Sheet paths that match no instance give 404, even one shaped like a file path. Files that
  // resolve outside the project give 403, whether named by an absolute path, reached through a
  // link or configured as the root schematic. The hierarchy request is refused as well when one
  // sub-sheet lies outside, since listing references and nets needs the contents of every sheet.
  const Case cases[] = {
      {"unknown sheet", [](const fs::path& r) { write_design(r); }, "/nope", 404,
       "Sheet not found: /nope"},
      {"a path that climbs", [](const fs::path& r) { write_design(r); }, "/../../etc/passwd", 404,
       "Sheet not found: /../../etc/passwd"},
      {"a sub-sheet outside", [&](const fs::path& r) { write_design(r, out + "/amp.kicad_sch"); },
       "", 403, "outside"},
      {"a sub-sheet through a link",
       [&](const fs::path& r) {
         write_design(r, "linked.kicad_sch");
         // The name linked.kicad_sch looks local, so only resolving the link reveals that the file
         // is elsewhere.
         fs::create_symlink(outside.path() / "amp.kicad_sch", r / "linked.kicad_sch");
       },
       "/s-a", 403, "outside"},
      {"a root schematic outside",
       [&](const fs::path& r) {
         write_text(r / ".murdal.yml",
                    "version: \"0.3\"\ninputs:\n  bom: bom.csv\n  fmea: f.xlsx\n"
                    "  netlist: " +
                        out + "/top.kicad_sch\n");
       },
       "", 403, "outside"},
      {"no schematic",
       [](const fs::path& r) {
         write_text(r / ".murdal.yml",
                    "version: \"0.3\"\ninputs:\n  bom: bom.csv\n  fmea: dfmea.xlsx\n");
       },
       "/", 404, "No schematic is configured for this project"},
  };
  TestServer server;
  auto c = server.client();
  for (const Case& k : cases) {
    // Each case gets a fresh project while the server is shared, so no case can pass on files
    // another one left.
    TempDir project;
    k.setup(project.path());
    auto res =
        c->Get(k.sheet.empty() ? sheets_of(project.path()) : svg_of(project.path(), k.sheet));
    // A result is false when no response arrived, and reading it then is invalid, so the test
    // stops here.
    ASSERT_TRUE(res) << k.what;
    EXPECT_EQ(res->status, k.status) << k.what << ": " << res->body;
    EXPECT_THAT(body_of(res)["detail"].get<std::string>(), HasSubstr(k.detail)) << k.what;
    // Drawn symbols carry data-ref, so its absence shows that no part of a drawing slipped into
    // the refusal.
    EXPECT_THAT(res->body, Not(HasSubstr("data-ref"))) << k.what;
  }
}

}  // namespace
}  // namespace murdal::http
