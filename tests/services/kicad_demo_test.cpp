// The gate on a real KiCad design: a copy of a demo schematic with a small BOM
// and FMEA reports connectivity gaps under KiCad's own net names.
#include <gtest/gtest.h>

#include <set>

#include "../support/project_fixture.hpp"
#include "adapters/kicad_schematic.hpp"
#include "services/service.hpp"

namespace murdal::services {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

const fs::path kDemo = "/usr/share/kicad/demos/ecc83/ecc83-pp.kicad_sch";

// The expected nets and pairs come from reading the copied schematic directly, so the test holds
// no names or counts of its own and follows whatever version of the demo is installed.
TEST(GateOnKicadDemo, ReportsConnectivityGapsWithKicadNetNames) {
  if (!fs::exists(kDemo)) GTEST_SKIP() << "kicad-demos is not installed";
  TempDir dir;
  fs::copy_file(kDemo, dir.path() / "board.kicad_sch");
  const auto truth = adapters::read_kicad_schematic(dir.path() / "board.kicad_sch", false);
  ASSERT_FALSE(truth.connections.empty());

  std::string bom = "Reference,Value,Footprint\n";
  // References starting with '#' are KiCad's power and other virtual symbols, which are not parts
  // to buy, so they stay out of the BOM.
  for (const auto& line : truth.bom)
    if (line.reference.rfind('#', 0) != 0) bom += line.reference + "," + line.value + ",\n";
  testing::write_text(dir.path() / "bom.csv", bom);
  // One row ties the first connected pair together; every other pair stays open.
  const auto& first = truth.connections.front();
  testing::write_workbook(dir.path() / "dfmea.xlsx",
                          {{"ID", "Item", "Failure Mode", "Effect", "S", "O", "D",
                            "Detection Control", "Linked Components"},
                           {"F-001", "Stage", "Open", "No signal", "5", "2", "3", "Bench test",
                            first.from_ref + ", " + first.to_ref}});
  testing::write_text(dir.path() / ".murdal.yml",
                      "inputs: {bom: bom.csv, fmea: dfmea.xlsx, netlist: board.kicad_sch}\n");

  Json result = run_gate_check(dir.path());

  std::set<std::string> net_names;
  for (const auto& net : truth.nets) net_names.insert(net.name);
  std::set<std::pair<std::string, std::string>> pairs;
  // minmax puts the two references in a fixed order and the set drops repeats: a connection R2 to
  // R1 and another R1 to R2 count as one pair.
  for (const auto& c : truth.connections) pairs.insert(std::minmax(c.from_ref, c.to_ref));

  std::size_t gaps = 0;
  for (const auto& v : result["artifact"]["violations"]) {
    if (v["check_id"] != "CONNECTIVITY_GAP") continue;
    ++gaps;
    const std::string net = v["evidence"]["net_name"];
    EXPECT_TRUE(net_names.count(net)) << net;
    // minmax returns references to the two temporary strings, which live only to the end of this
    // expression. Keeping its result in an auto variable would leave it dangling.
    EXPECT_TRUE(pairs.count(std::minmax(v["evidence"]["from_ref"].get<std::string>(),
                                        v["evidence"]["to_ref"].get<std::string>())));
  }
  // Each pair is reported once except the one tied by the FMEA row, so with 10 distinct pairs 9
  // gaps are expected. A pair reported once per shared net would break the count.
  EXPECT_EQ(gaps, pairs.size() - 1);
}

}  // namespace
}  // namespace murdal::services
