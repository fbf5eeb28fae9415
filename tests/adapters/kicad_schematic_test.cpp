/*
 * Checks the KiCad schematic reader from several sides: against the nets stored in demo boards,
 * against fixture sheets with known wiring, and against small projects that the tests write to
 * disk first. The connectivity tests turn the reader's nets into a map from (reference, pin) to
 * net name, or into pairs of references sharing a net, and compare that with the expected result.
 * Generated projects depend on exact coordinates, because items connect where pins, wires, labels
 * and bus entries meet. Further tests cover refused files, the parts list taken from a schematic
 * and its comparison with a separate one. Tests that need the installed demos are skipped without
 * them.
 */
#include "adapters/kicad_schematic.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "../support/temp_files.hpp"
#include "adapters/sexpr.hpp"

namespace murdal::adapters {
namespace {

namespace fs = std::filesystem;
using murdal::testing::read_text;
using murdal::testing::write_text;
using Pair = std::pair<std::string, std::string>;

const fs::path kDemos = "/usr/share/kicad/demos";
// The build has to define MURDAL_TEST_DIR, the root of the files that are only read, and
// MURDAL_BINARY_DIR, under which tests write their generated projects.
const fs::path kFixtures = fs::path(MURDAL_TEST_DIR) / "adapters" / "fixtures" / "kicad";

// KiCad's own connectivity, as written into the pads of a board: (reference, pad) -> net.
struct Board {
  // Pads of one footprint that carry the same number share a key, so the last one read decides the
  // net.
  std::map<Pair, std::string> pad_net;
  // The inner pair holds the value first and the footprint name second.
  std::map<std::string, std::pair<std::string, std::string>> value_footprint;  // by reference
};

// Collects pads and part data from the footprints directly under the board's root. Reference and
// value are taken from fp_text children only, so a footprint that states its reference in another
// form is passed over.
Board read_board(const fs::path& file) {
  Board board;
  auto doc = sexpr::Document::parse(read_text(file));
  for (sexpr::Node fp : doc.root().children()) {
    if (fp.head() != "footprint") continue;
    std::string ref, value;
    for (sexpr::Node c : fp.children()) {
      if (c.head() == "fp_text" && c.at(1).text() == "reference") ref = c.at(2).text();
      if (c.head() == "fp_text" && c.at(1).text() == "value") value = c.at(2).text();
    }
    // Without a reference there is no key to match the footprint to a schematic symbol.
    if (ref.empty()) continue;
    board.value_footprint[ref] = {value, std::string(fp.at(1).text())};
    // The children are walked a second time because pads are stored under the reference, which is
    // known for certain only once the first walk has seen each text, wherever it stands in the
    // footprint.
    for (sexpr::Node pad : fp.children()) {
      if (pad.head() != "pad") continue;
      sexpr::Node net = pad.find("net");
      // Net number 0 is KiCad's "no net", and a pad without a number has no schematic pin to
      // compare with. A pad "1" of R5 holding (net 3 "GND") passes and is stored as (R5, 1) ->
      // GND.
      if (!net.present() || net.at(1).text() == "0" || pad.at(1).text().empty()) continue;
      board.pad_net[{ref, std::string(pad.at(1).text())}] = std::string(net.at(2).text());
    }
  }
  return board;
}

// Expands each net into the pairs of references on it. The inner sets iterate in ascending order
// and b starts after a, so a pair has its smaller name first and appears in one direction only. A
// net with R1, R2 and R3 gives (R1,R2), (R1,R3) and (R2,R3); a net with a single reference gives
// nothing, and two parts that share several nets still count as one pair.
std::set<Pair> pairs_of(const std::map<std::string, std::set<std::string>>& refs_by_net) {
  std::set<Pair> pairs;
  for (const auto& [net, refs] : refs_by_net) {
    for (auto a = refs.begin(); a != refs.end(); ++a) {
      for (auto b = std::next(a); b != refs.end(); ++b) pairs.insert({*a, *b});
    }
  }
  return pairs;
}

// Both paths are relative to kDemos.
struct Demo {
  const char* schematic;
  const char* board;
};

// The stem of each board file becomes the name of its test case, so two entries must not share a
// stem, even in different directories.
const Demo kBoardDemos[] = {
    {"complex_hierarchy/complex_hierarchy.kicad_sch",
     "complex_hierarchy/complex_hierarchy.kicad_pcb"},
    {"custom_pads_test/custom_pads_test.kicad_sch", "custom_pads_test/custom_pads_test.kicad_pcb"},
    {"ecc83/ecc83-pp.kicad_sch", "ecc83/ecc83-pp.kicad_pcb"},
    {"ecc83/ecc83-pp_v2.kicad_sch", "ecc83/ecc83-pp_v2.kicad_pcb"},
    {"flat_hierarchy/flat_hierarchy.kicad_sch", "flat_hierarchy/flat_hierarchy.kicad_pcb"},
    {"interf_u/interf_u.kicad_sch", "interf_u/interf_u.kicad_pcb"},
    {"kit-dev-coldfire-xilinx_5213/kit-dev-coldfire-xilinx_5213.kicad_sch",
     "kit-dev-coldfire-xilinx_5213/kit-dev-coldfire-xilinx_5213.kicad_pcb"},
    {"pic_programmer/pic_programmer.kicad_sch", "pic_programmer/pic_programmer.kicad_pcb"},
    {"sonde xilinx/sonde xilinx.kicad_sch", "sonde xilinx/sonde xilinx.kicad_pcb"},
    {"stickhub/StickHub.kicad_sch", "stickhub/StickHub.kicad_pcb"},
    {"test_pads_inside_pads/test_pads_inside_pads.kicad_sch",
     "test_pads_inside_pads/test_pads_inside_pads.kicad_pcb"},
    {"test_xil_95108/carte_test.kicad_sch", "test_xil_95108/carte_test.kicad_pcb"},
    {"video/video.kicad_sch", "video/video.kicad_pcb"},
};

class BoardDemoTest : public ::testing::TestWithParam<Demo> {};

// Every pair of components that share a net on the board is found, and no other pair;
// the (reference, pin) partition is the board's too.
TEST_P(BoardDemoTest, AgreesWithTheBoard) {
  const Demo& demo = GetParam();
  // Only the schematic is looked for; its board is expected to be installed along with it.
  if (!fs::exists(kDemos / demo.schematic)) GTEST_SKIP() << "kicad-demos not installed";
  Board board = read_board(kDemos / demo.board);
  KicadSchematic sch = read_kicad_schematic(kDemos / demo.schematic, true);

  std::map<std::string, std::set<std::string>> board_refs, sch_refs;
  // The pad number is dropped here: the first comparison asks only which parts share a net,
  // whatever the net is called on either side.
  for (const auto& [pad, net] : board.pad_net) board_refs[net].insert(pad.first);
  std::map<Pair, std::string> sch_pin_net;
  for (const auto& net : sch.nets) {
    for (const auto& pin : net.pins) {
      sch_refs[net.name].insert(pin.first);
      // Keeps the net of each single pin for the stricter comparison further down, which the
      // reference sets alone cannot support.
      sch_pin_net[pin] = net.name;
    }
  }
  std::set<Pair> expected = pairs_of(board_refs), found = pairs_of(sch_refs);
  std::size_t hits = 0;
  std::vector<Pair> missed, wrong;
  // count() on a set gives 0 or 1, so hits ends up as the size of the intersection of both pair
  // sets.
  for (const Pair& p : expected) hits += found.count(p);
  for (const Pair& p : found) {
    if (!expected.count(p)) wrong.push_back(p);
  }
  for (const Pair& p : expected) {
    if (!found.count(p)) missed.push_back(p);
  }

  // Pin level: pins on one board net are on one schematic net and the other way round.
  std::map<std::string, std::set<std::string>> board_to_sch, sch_to_board;
  // The two maps show whether both sides divide the pins alike, independent of names. If board net
  // A has pins on schematic nets X and Y, board_to_sch[A] has two entries and A counts as split.
  // If X holds pins of board nets A and B, sch_to_board[X] has two entries and X counts as merged.
  std::size_t same_names = 0, pins_compared = 0, stale_names = 0;
  for (const auto& [pin, net] : board.pad_net) {
    auto it = sch_pin_net.find(pin);
    // A board pad without a schematic pin is left out of the pin comparison. The printed pins
    // ratio shows how many pads were really compared.
    if (it == sch_pin_net.end()) continue;
    ++pins_compared;
    board_to_sch[net].insert(it->second);
    sch_to_board[it->second].insert(net);
    // Each comparison adds 0 or 1. The second counter accepts one older spelling: "unconnected-"
    // has 12 characters, so "unconnected-(R1-Pad1)" is cut to "(R1-Pad1)" and matches a board net
    // called "Net-(R1-Pad1)".
    same_names += net == it->second;
    // Boards saved by a KiCad 6 pre-release name single-pin nets Net-(...) not unconnected-(...).
    stale_names +=
        it->second.rfind("unconnected-", 0) == 0 && "Net-" + it->second.substr(12) == net;
  }
  std::size_t split = 0, merged = 0;
  for (const auto& [net, names] : board_to_sch) split += names.size() > 1;
  for (const auto& [net, names] : sch_to_board) merged += names.size() > 1;

  // Printed on success as well, so the numbers behind a passing demo can be read from the test
  // log.
  std::cout << "[demo] " << demo.schematic << ": pairs found " << hits << "/" << expected.size()
            << ", false " << wrong.size() << "; pins " << pins_compared << "/"
            << board.pad_net.size() << ", split nets " << split << ", merged nets " << merged
            << ", same net names " << same_names << "/" << pins_compared << "\n";
  // The streamed text is evaluated only when the expectation fails, that is when the vector has an
  // element. front() is therefore never called on an empty vector; moving it out of the macro
  // would lose that protection.
  EXPECT_TRUE(missed.empty()) << "first missed pair " << missed.front().first << "-"
                              << missed.front().second;
  EXPECT_TRUE(wrong.empty()) << "first false pair " << wrong.front().first << "-"
                             << wrong.front().second;
  EXPECT_EQ(split, 0u);
  EXPECT_EQ(merged, 0u);
  // A pin cannot be in both counters, since one needs equal names and the other two different
  // ones. The sum reaches pins_compared only if each compared pin has the same name or the
  // accepted older spelling.
  EXPECT_EQ(same_names + stale_names, pins_compared);
}

// GoogleTest accepts only letters, digits and underscores in parameter names, so the other
// characters of the board's stem are replaced: "ecc83-pp_v2" becomes "ecc83_pp_v2" and "sonde
// xilinx" becomes "sonde_xilinx".
INSTANTIATE_TEST_SUITE_P(Demos, BoardDemoTest, ::testing::ValuesIn(kBoardDemos),
                         [](const ::testing::TestParamInfo<Demo>& param_info) {
                           std::string name = fs::path(param_info.param.board).stem().string();
                           // The cast to unsigned char matters because isalnum is undefined for
                           // negative values, which a plain char can hold for bytes above 127.
                           for (char& c : name) {
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace murdal::adapters

namespace murdal::adapters {
namespace {

// (reference, pin) -> net name.
std::map<Pair, std::string> pin_nets(const KicadSchematic& sch) {
  // Turns the nets inside out so that tests can ask by pin. If a pin were listed under two nets,
  // the later net would overwrite the earlier one.
  std::map<Pair, std::string> out;
  for (const auto& net : sch.nets) {
    for (const auto& pin : net.pins) out[pin] = net.name;
  }
  return out;
}

// Looks a pin up without throwing: an absent pin gives "(none)", which shows up readably in a
// failed comparison. An EXPECT_NE against some net name also holds for an absent pin, so check
// presence separately where that matters.
std::string net_of(const std::map<Pair, std::string>& nets, const char* ref, const char* pin) {
  auto it = nets.find(Pair(ref, pin));
  return it == nets.end() ? "(none)" : it->second;
}

// One row of the wiring table: whether pins a and b must be on the same net, and the rule behind
// it, which is printed when the row fails.
struct Link {
  Pair a;
  Pair b;
  bool joined;
  const char* why;
};

// The wires fixture holds one small drawing per rule and the table names two pins from each. Rows
// with joined set to false matter as much as the others, since a reader that connects too much
// would satisfy each true row.
TEST(KicadSchematicTest, WireRules) {
  KicadSchematic sch = read_kicad_schematic(kFixtures / "wires.kicad_sch", false);
  auto nets = pin_nets(sch);
  const Link links[] = {
      {{"R2", "1"}, {"R3", "1"}, true, "two ends of one wire"},
      {{"R1", "1"}, {"R2", "1"}, false, "a T without a junction stays open"},
      {{"R31", "1"}, {"R32", "1"}, true, "a T with a junction joins"},
      {{"R4", "1"}, {"R5", "1"}, true, "a label inside a wire joins it"},
      {{"R6", "1"}, {"R7", "1"}, true, "overlapping wires merge"},
      {{"R6", "1"}, {"R8", "1"}, false, "an inner end of merged wires needs a junction"},
      {{"R6", "1"}, {"R9", "2"}, true, "a junction at an inner end joins"},
      {{"R10", "1"}, {"R11", "1"}, true, "horizontal wire"},
      {{"R12", "1"}, {"R13", "2"}, true, "vertical wire"},
      {{"R10", "1"}, {"R12", "1"}, false, "crossing wires stay apart"},
      {{"R14", "2"}, {"R15", "1"}, true, "pin on pin"},
      {{"R16", "1"}, {"R17", "1"}, false, "a pin inside a wire does not connect"},
      {{"R26", "1"}, {"R17", "1"}, true, "pins at both wire ends"},
      {{"R18", "1"}, {"R19", "1"}, true, "power symbols join across the sheet"},
      {{"R18", "1"}, {"R20", "1"}, true, "a local label joins the power net of its name"},
      {{"R21", "1"}, {"R23", "1"}, true, "a label on a crossing joins the first wire"},
      {{"R22", "1"}, {"R23", "1"}, false, "... and only that one"},
  };
  for (const Link& link : links) {
    // Both pins must be present before at() is used, which throws for a missing key. ASSERT ends
    // the test here with the rule's text instead.
    ASSERT_TRUE(nets.count(link.a) && nets.count(link.b)) << link.why;
    // Equal names stand for one net, so this relies on the reader giving different nets different
    // names.
    EXPECT_EQ(nets.at(link.a) == nets.at(link.b), link.joined) << link.why;
  }
  // The expected names show the naming order: a local label is prefixed with its sheet path, which
  // is "/" in the root, a power net has its bare name, and an unnamed net is called after one of
  // its pins. A pin on its own gets the "unconnected-" form instead of "Net-".
  EXPECT_EQ(net_of(nets, "R4", "1"), "/LBL");
  EXPECT_EQ(net_of(nets, "R18", "1"), "GND");
  EXPECT_EQ(net_of(nets, "R1", "1"), "unconnected-(R1-Pad1)");
  EXPECT_EQ(net_of(nets, "R2", "1"), "Net-(R2-Pad1)");
  EXPECT_EQ(net_of(nets, "R5", "2"),
            "unconnected-(R5-Pad2)");  // a no-connect flag connects nothing
  // An (on_board no) symbol names the net but is left out of its pins.
  EXPECT_EQ(net_of(nets, "R25", "1"), "Net-(R24-Pad2)");
  EXPECT_FALSE(nets.count(Pair("R24", "2")));
  // Power symbols' own pins are left out; the power net yields no connection by default.
  EXPECT_FALSE(nets.count(Pair("#PWR01", "1")));
  // Although the flag passed to the reader is false, GND is still reported as a power net and its
  // pins stay in the nets; only the connections made from it are held back.
  EXPECT_EQ(sch.power_nets, std::vector<std::string>{"GND"});
  for (const auto& c : sch.connections) EXPECT_NE(c.net_name, "GND");
}

TEST(KicadSchematicTest, ConnectionsAreOrderedAndPowerNetsOptional) {
  NetlistResult without = read_kicad_connectivity(kFixtures / "wires.kicad_sch", false);
  NetlistResult with = read_kicad_connectivity(kFixtures / "wires.kicad_sch", true);
  EXPECT_EQ(without.positioned_pin_count, 0u);
  for (std::size_t i = 1; i < with.nets.size(); ++i) {
    // Strictly less, so the names must be unique as well as sorted.
    EXPECT_LT(with.nets[i - 1].name, with.nets[i].name);
  }
  std::vector<std::string> gnd;
  for (const auto& c : with.connections) {
    EXPECT_LT(c.from_ref, c.to_ref);
    if (c.net_name == "GND") gnd.push_back(c.from_ref + "-" + c.to_ref);
  }
  // Three resistors on GND make 3 * 2 / 2 = 3 pairs. GND is the only power net of the fixture, so
  // these three are the whole difference between the two readings compared below.
  EXPECT_EQ(gnd, (std::vector<std::string>{"R18-R19", "R18-R20", "R19-R20"}));
  EXPECT_EQ(with.connections.size(), without.connections.size() + 3);
  // Plain string order: "R10" before "R11" before "R6".
  auto it = std::find_if(without.connections.begin(), without.connections.end(),
                         [](const auto& c) { return c.net_name == "Net-(R10-Pad1)"; });
  // The iterator is dereferenced next, so the test must stop here if the net is not found.
  ASSERT_NE(it, without.connections.end());
  EXPECT_EQ(it->from_ref, "R10");
  EXPECT_EQ(it->to_ref, "R11");
  EXPECT_EQ(it->pin_from, "1");
}

// An asymmetric three-pin symbol in every rotation and mirror: each pin lands on the
// label placed where KiCad draws it.
TEST(KicadSchematicTest, RotationAndMirror) {
  auto nets = pin_nets(read_kicad_schematic(kFixtures / "orientation.kicad_sch", false));
  // The fixture names its labels after the pin they belong to: pin 2 of U5 must be on "/U5_2". A
  // wrongly turned or mirrored symbol puts the pin on another label, or on none, and the message
  // tells which one.
  for (int k = 1; k <= 12; ++k) {
    for (int pin = 1; pin <= 3; ++pin) {
      std::string ref = "U" + std::to_string(k);
      EXPECT_EQ(net_of(nets, ref.c_str(), std::to_string(pin).c_str()),
                "/" + ref + "_" + std::to_string(pin))
          << ref << " pin " << pin;
    }
  }
}

// One sheet file used twice: each use has its own references, unit and local nets; a bus
// pairs sheet pin members with bus label members by position.
TEST(KicadSchematicTest, SheetUsedTwiceWithDifferentUnits) {
  // Names starting with /amp_a/ and /amp_b/ belong to the two uses of the same sheet file. U1
  // appears in both, with pin 1 in the first use and pin 7 in the second, so the reader has to
  // pick the unit per use and not per file.
  KicadSchematic sch = read_kicad_schematic(kFixtures / "hierarchy.kicad_sch", false);
  auto nets = pin_nets(sch);
  EXPECT_EQ(net_of(nets, "U1", "1"), "/amp_a/OUT");
  EXPECT_EQ(net_of(nets, "R1", "1"), "/amp_a/OUT");
  EXPECT_EQ(net_of(nets, "R10", "1"), "/amp_a/OUT");
  EXPECT_EQ(net_of(nets, "U1", "7"), "/amp_b/OUT");  // translated sheet keys, second unit
  EXPECT_EQ(net_of(nets, "R2", "1"), "/amp_b/OUT");
  EXPECT_EQ(net_of(nets, "R11", "1"), "/amp_b/OUT");
  EXPECT_EQ(net_of(nets, "R10", "2"), "/amp_a/LOC");
  EXPECT_EQ(net_of(nets, "R11", "2"), "/amp_b/LOC");
  EXPECT_EQ(net_of(nets, "U1", "8"), "VCC");
  // D[0..1] on a bus labelled A[4..5]: D0-A4, D1-A5.
  EXPECT_EQ(net_of(nets, "R20", "1"), "/A4");
  EXPECT_EQ(net_of(nets, "R3", "1"), "/A4");
  EXPECT_EQ(net_of(nets, "R20", "2"), "/A5");
  EXPECT_EQ(net_of(nets, "R4", "1"), "/A5");
  // R20 takes the root's name /A4 for member D0, while R21 stays on the sheet's own D0 net in
  // amp_b. The two uses must not be mixed up although they come from one file.
  EXPECT_EQ(net_of(nets, "R21", "1"), "/amp_b/D0");
  // The unit-0 pin appears once although both units carry it.
  for (const auto& net : sch.nets) {
    // Finding VCC is already covered by the lookup of U1 pin 8 above; this loop alone would pass
    // without such a net.
    if (net.name == "VCC") {
      EXPECT_EQ(net.pins.size(), 1u);
    }
  }
  // U1 counts once although its units are in different sheet uses. ASSERT also protects the access
  // to bom[0].
  ASSERT_EQ(sch.bom.size(), 9u);  // R1-R4, R10, R11, R20, R21, U1
  EXPECT_EQ(sch.bom[0].reference, "R1");
  EXPECT_EQ(sch.bom[0].footprint, "R:R_0603");
}

// A connection is located at the symbol of its first part, in the sheet file that places it:
// the same symbol of a sheet used twice for both of its references.
TEST(KicadSchematicTest, ConnectionsNameTheSheetAndLineOfTheirFirstPart) {
  KicadSchematic sch = read_kicad_schematic(kFixtures / "hierarchy.kicad_sch", false);
  const std::map<Pair, std::pair<std::string, std::size_t>> expected = {
      {{"R1", "R10"}, {"hierarchy.kicad_sch", 27}}, {{"R1", "U1"}, {"hierarchy.kicad_sch", 27}},
      {{"R2", "U1"}, {"hierarchy.kicad_sch", 36}},  {{"R10", "U1"}, {"amp.kicad_sch", 32}},
      {{"R11", "R2"}, {"amp.kicad_sch", 32}},       {{"R11", "U1"}, {"amp.kicad_sch", 32}},
      {{"R20", "R3"}, {"amp.kicad_sch", 40}},       {{"R20", "R4"}, {"amp.kicad_sch", 40}}};
  std::map<Pair, std::pair<std::string, std::size_t>> found;
  for (const auto& c : sch.connections) {
    EXPECT_EQ(c.source.input, models::SourceInput::NETLIST);
    found[{c.from_ref, c.to_ref}] = {fs::path(c.source.file).filename().string(), c.source.row};
    std::istringstream text(read_text(c.source.file));
    std::string line;
    // Rows count from 1: for row 27 the loop reads 27 lines and leaves the 27th in `line`. With
    // row 0 nothing is read, and the check below fails on the empty string.
    for (std::size_t n = 0; n < c.source.row && std::getline(text, line);) ++n;
    // Position 2 is the indentation of a placed symbol in the fixtures, so this confirms that the
    // row is the line where the symbol opens and not one of its properties.
    EXPECT_EQ(line.find("(symbol (lib_id"), 2u) << c.source.file << ":" << c.source.row;
  }
  EXPECT_EQ(found, expected);
}

TEST(KicadSchematicTest, BomMatchesTheDemoBoard) {
  const fs::path demo = kDemos / "kit-dev-coldfire-xilinx_5213";
  if (!fs::exists(demo)) GTEST_SKIP() << "kicad-demos not installed";
  Board board = read_board(demo / "kit-dev-coldfire-xilinx_5213.kicad_pcb");
  KicadSchematic sch = read_kicad_schematic(demo / "kit-dev-coldfire-xilinx_5213.kicad_sch", false);
  std::size_t compared = 0;
  for (const auto& line : sch.bom) {
    // A part that is not meant for the board has no footprint to compare with.
    if (!line.on_board) continue;
    auto it = board.value_footprint.find(line.reference);
    ASSERT_NE(it, board.value_footprint.end()) << line.reference;
    EXPECT_EQ(it->second.first, line.value) << line.reference;
    EXPECT_EQ(it->second.second, line.footprint) << line.reference;
    ++compared;
  }
  // The loop proves that each on-board part of the schematic exists on the board. Equal counts add
  // the other direction: a footprint that the parts list lacks makes compared too small.
  EXPECT_EQ(compared, board.value_footprint.size());
}

// KiCad 7 and later: no symbol_instances; each symbol carries its references per sheet path,
// sheet keys are spelled Sheetname/Sheetfile and a hidden pin says (hide yes).
TEST(KicadSchematicTest, ReadsKicad7Instances) {
  const fs::path dir = fs::path(MURDAL_BINARY_DIR) / "kicad_schematic_test" / "v7";
  fs::create_directories(dir);
  // Pin 1 is an ordinary pin and pin 2 a hidden power input called VDD. Library y points up and
  // sheet y down, so a symbol at (20, 22.54) has pin 1 at 22.54 - 2.54 = 20, exactly where
  // part.kicad_sch puts its IO label.
  const std::string lib = R"((lib_symbols (symbol "T:R"
      (symbol "R_1_1"
        (pin passive line (at 0 2.54 270) (length 1.27) (name "~") (number "1"))
        (pin power_in line (at 0 -2.54 90) (length 1.27) (hide yes) (name "VDD") (number "2")))))
)";
  // The wire from (10, 5) to (10, 55) joins the IO pins of both sheets. The instance paths in the
  // part file are this root's uuid followed by a sheet's uuid, so r00t, s1 and s2 must stay the
  // same in both files. The temporary stream closes the file at the end of the statement, before
  // the reader opens it.
  std::ofstream(dir / "root.kicad_sch") << "(kicad_sch (version 20231120) (uuid \"r00t\")\n"
                                        << lib << R"((sheet (at 0 0) (size 10 10) (uuid "s1")
    (property "Sheetname" "left") (property "Sheetfile" "part.kicad_sch")
    (pin "IO" bidirectional (at 10 5 0)))
  (sheet (at 0 50) (size 10 10) (uuid "s2")
    (property "Sheetname" "right") (property "Sheetfile" "part.kicad_sch")
    (pin "IO" bidirectional (at 10 55 0)))
  (wire (pts (xy 10 5) (xy 10 55))))
)";
  std::ofstream(dir / "part.kicad_sch")
      << "(kicad_sch (version 20231120) (uuid \"p\")\n"
      << lib << R"((symbol (lib_id "T:R") (at 20 22.54 0) (uuid "u1")
    (property "Reference" "R?")
    (instances (project "demo"
      (path "/r00t/s1" (reference "R1") (unit 1))
      (path "/r00t/s2" (reference "R2") (unit 1)))))
  (hierarchical_label "IO" (shape bidirectional) (at 20 20 0)))
)";
  auto nets = pin_nets(read_kicad_schematic(dir / "root.kicad_sch", true));
  // Both resistors end up on one net, which is named after the first sheet. Their second pins have
  // no wire at all and meet only through the hidden pin's name, VDD.
  EXPECT_EQ(net_of(nets, "R1", "1"), "/left/IO");
  EXPECT_EQ(net_of(nets, "R2", "1"), "/left/IO");
  EXPECT_EQ(net_of(nets, "R1", "2"), "VDD");
  EXPECT_EQ(net_of(nets, "R2", "2"), "VDD");
}

// KiCad 7+ power symbols name their net by Value; KiCad 9 libraries name the pin "~".
TEST(KicadSchematicTest, PowerSymbolsOfKicad9NameTheirNetByValue) {
  const fs::path dir = fs::path(MURDAL_BINARY_DIR) / "kicad_schematic_test" / "v9_power";
  fs::create_directories(dir);
  // The resistors have pin 1 at y = 10 - 2.54 = 7.46 and pin 2 at 12.54. At x = 10 these points
  // meet the +3V3 and GND symbols, at x = 30 only GND is placed. The rails can be told apart by
  // Value alone, because their pins are both called "~".
  std::ofstream(dir / "root.kicad_sch") << R"((kicad_sch (version 20250114) (uuid "r00t")
  (lib_symbols
    (symbol "power:GND" (power)
      (symbol "GND_0_1" (pin power_in line (at 0 0 270) (length 0) (hide yes) (name "~") (number "1"))))
    (symbol "power:+3V3" (power)
      (symbol "+3V3_0_1" (pin power_in line (at 0 0 90) (length 0) (hide yes) (name "~") (number "1"))))
    (symbol "T:R" (symbol "R_1_1"
      (pin passive line (at 0 2.54 270) (length 1.27) (name "~") (number "1"))
      (pin passive line (at 0 -2.54 90) (length 1.27) (name "~") (number "2")))))
  (symbol (lib_id "T:R") (at 10 10 0) (uuid "a") (property "Reference" "R1") (property "Value" "1k"))
  (symbol (lib_id "T:R") (at 30 10 0) (uuid "b") (property "Reference" "R2") (property "Value" "1k"))
  (symbol (lib_id "power:+3V3") (at 10 7.46 0) (uuid "c") (property "Reference" "#PWR1") (property "Value" "+3V3"))
  (symbol (lib_id "power:GND") (at 10 12.54 0) (uuid "d") (property "Reference" "#PWR2") (property "Value" "GND"))
  (symbol (lib_id "power:GND") (at 30 12.54 0) (uuid "e") (property "Reference" "#PWR3") (property "Value" "GND")))
)";
  auto nets = pin_nets(read_kicad_schematic(dir / "root.kicad_sch", true));
  EXPECT_EQ(net_of(nets, "R1", "1"), "+3V3");
  EXPECT_EQ(net_of(nets, "R1", "2"), "GND");
  EXPECT_EQ(net_of(nets, "R2", "2"), "GND");
  // Nothing is drawn at (30, 7.46), so the first pin of R2 must not be pulled onto the rail.
  EXPECT_NE(net_of(nets, "R2", "1"), "+3V3");
}

// A sheet file shared by two projects lists both; the path under this root's uuid is the one.
TEST(KicadSchematicTest, InstancesOfSeveralProjectsTakeTheCurrentRoot) {
  const fs::path dir = fs::path(MURDAL_BINARY_DIR) / "kicad_schematic_test" / "two_projects";
  fs::create_directories(dir);
  const std::string lib = R"((lib_symbols (symbol "T:J" (symbol "J_1_1"
        (pin passive line (at 0 0 0) (length 1.27) (name "~") (number "1")))))
)";
  std::ofstream(dir / "root.kicad_sch") << "(kicad_sch (version 20231120) (uuid \"r00t\")\n"
                                        << lib << R"((sheet (at 0 0) (size 10 10) (uuid "s1")
    (property "Sheetname" "io") (property "Sheetfile" "io.kicad_sch")))
)";
  // The two paths differ only in the root's uuid, and the other project stands first. A reader
  // that takes the first entry, or compares just the sheet part s1, would report J2.
  std::ofstream(dir / "io.kicad_sch") << "(kicad_sch (version 20231120) (uuid \"p\")\n"
                                      << lib << R"((symbol (lib_id "T:J") (at 20 20 0) (uuid "u1")
    (property "Reference" "J?")
    (instances
      (project "other" (path "/0ther/s1" (reference "J2") (unit 1)))
      (project "demo" (path "/r00t/s1" (reference "J1") (unit 1))))))
)";
  auto bom = read_kicad_schematic(dir / "root.kicad_sch", true).bom;
  ASSERT_EQ(bom.size(), 1u);
  EXPECT_EQ(bom[0].reference, "J1");
}

// A fixture that must be refused and a piece of text that the error has to contain.
struct BadFile {
  const char* file;
  const char* message_part;
};

TEST(KicadSchematicTest, BadFilesRaiseClearErrors) {
  const BadFile cases[] = {
      {"truncated.kicad_sch", "not an S-expression"},
      {"missing_sheet.kicad_sch", "Sheet file not found"},
      {"recursive_a.kicad_sch", "Sheet recursion"},
  };
  for (const BadFile& c : cases) {
    try {
      read_kicad_schematic(kFixtures / c.file, false);
      // Records a failure without ending the test, so the remaining cases still run. An exception
      // of another type is not caught below and fails the test by itself.
      ADD_FAILURE() << c.file << " was accepted";
    } catch (const NetlistParseError& e) {
      std::string message = e.what();
      EXPECT_NE(message.find(c.message_part), std::string::npos) << message;
      // The message also has to name a schematic file, because in a hierarchy the user needs to
      // know which sheet is meant.
      EXPECT_NE(message.find(".kicad_sch"), std::string::npos) << message;
    }
  }
  // A missing root file has its own exception type, unlike a missing child sheet, which the table
  // above expects as a parse error.
  EXPECT_THROW(read_kicad_schematic(kFixtures / "absent.kicad_sch", false), FileNotFoundError);
}

TEST(KicadSchematicTest, HostileInputEndsInAnError) {
  const fs::path dir = fs::path(MURDAL_BINARY_DIR) / "kicad_schematic_test";
  fs::create_directories(dir);
  // Each text fails for a different reason. "deep" has balanced brackets, so it tests the nesting
  // depth of 100000 and not a missing bracket; "two_roots" has a second top-level list; 1e400 is
  // beyond the range of a double, whose maximum is about 1.8e308. A crash from a used-up stack
  // would end the whole test program, so deep nesting must come back as an exception.
  const std::pair<std::string, std::string> cases[] = {
      {"deep", "(kicad_sch " + std::string(100000, '(') + std::string(100000, ')') + ")"},
      {"not_kicad", "(kicad_pcb (version 1))"},
      {"two_roots", "(kicad_sch) (kicad_sch)"},
      {"bad_number", "(kicad_sch (wire (pts (xy 1e400 0) (xy 0 0))))"},
      {"empty", ""},
  };
  for (const auto& [name, text] : cases) {
    std::ofstream(dir / (name + ".kicad_sch"), std::ios::binary) << text;
    EXPECT_THROW(read_kicad_schematic(dir / (name + ".kicad_sch"), false), NetlistParseError)
        << name;
  }
  // A huge bus range is no bus at all rather than a million members.
  std::ofstream(dir / "big_bus.kicad_sch")
      << "(kicad_sch (lib_symbols) (bus (pts (xy 0 0) (xy 10 0)))"
         " (label \"D[0..99999999]\" (at 5 0 0)))";
  EXPECT_NO_THROW(read_kicad_schematic(dir / "big_bus.kicad_sch", false));
}

TEST(KicadSchematicTest, RecognisesRealSchematics) {
  EXPECT_TRUE(looks_like_kicad6_schematic(kFixtures / "wires.kicad_sch"));
  // The truncated file is recognised although reading it fails, so the format check must not
  // depend on a complete parse. An absent file gives false instead of an exception.
  EXPECT_TRUE(looks_like_kicad6_schematic(kFixtures / "truncated.kicad_sch"));
  EXPECT_FALSE(looks_like_kicad6_schematic(kFixtures / "absent.kicad_sch"));
  const fs::path dir = fs::path(MURDAL_BINARY_DIR) / "kicad_schematic_test";
  fs::create_directories(dir);
  // The top-level name is kicad_sch here too, but there is no version or lib_symbols and the
  // symbol carries its pins itself. The name alone must not be enough.
  std::ofstream(dir / "old_style.kicad_sch")
      << "(kicad_sch (symbol (lib_id \"R\") (property \"Reference\" \"R1\") (pin \"1\" (at 0 0))))";
  EXPECT_FALSE(looks_like_kicad6_schematic(dir / "old_style.kicad_sch"));
}

}  // namespace
}  // namespace murdal::adapters

namespace murdal::adapters {
namespace {

// Small hierarchical projects of the shape real designs use buses in: root sheets whose
// sheet pins sit on a bus, and in each child sheet a bus leaving through a hierarchical
// label, with a resistor on the wire of each tapped member.
struct Tap {
  std::string label;  // the member wire's label: "SA", "ETH0.SB1"
  std::string reference;
};

// The test cases fill this by position, as name, pin, row, shape, taps, items. Reordering the
// fields would change what the cases mean. Names must differ within a project, since each one is
// also a file name.
struct ChildSheet {
  std::string name;  // also the file's stem
  std::string pin;   // the sheet pin's and the hierarchical label's bus name
  // Row n puts the bus at y = 50 + 50 * n in the root, and sheets with the same row share that
  // bus.
  int row = 0;       // which root bus the sheet pin sits on
  // Applies to the sheet pin in the root only; the hierarchical label in the child is written as
  // input in each case.
  std::string shape = "input";
  std::vector<Tap> taps;
  std::string items;  // more items of the child file (a bus alias)
};

struct BusProject {
  // Decides where references are stored: from 20220000 on in each symbol, before that in a table
  // at the end of the root.
  long version = 20211123;
  std::string root_items;  // bus aliases, bus labels of the root
  std::vector<ChildSheet> sheets;
  // Drawn on row 0, so at least one sheet must use that row; otherwise no bus is written below
  // these taps.
  std::vector<Tap> root_taps;  // on the first root bus
};

const char* const kResistorLib = R"( (lib_symbols (symbol "Device:R" (symbol "R_1_1"
   (pin passive line (at 0 3.81 270) (length 1.27) (name "~") (number "1"))
   (pin passive line (at 0 -3.81 90) (length 1.27) (name "~") (number "2")))))
)";

std::string num(double v) {
  std::ostringstream out;
  out << v;
  return out.str();
}

// Pads the number to the twelve digits of the last group: 100 becomes
// 00000000-0000-0000-0000-000000000100. Different non-negative numbers give different ids.
std::string uuid(int n) {
  std::string tail = std::to_string(n);
  return "00000000-0000-0000-0000-" + std::string(12 - tail.size(), '0') + tail;
}

// Bus entries off a bus along y = `y` from x = `x0`, one member wire and resistor each.
// KiCad 6 files list references in the root, later ones in each symbol.
std::string taps_text(const std::vector<Tap>& taps, double x0, double y, long version,
                      const std::string& instance_path, int& next_uuid,
                      std::vector<std::pair<std::string, std::string>>& v6_instances) {
  std::string out;
  for (std::size_t i = 0; i < taps.size(); ++i) {
    // Taps are 20 units apart. With x0 = 50 and y = 50 the first entry runs from (50, 50) on the
    // bus to (52.54, 52.54), the wire goes on to (60, 52.54) and the label sits on it at (55,
    // 52.54). The resistor's centre is at (60, 56.35), which puts its pin 1 at 56.35 - 3.81 =
    // 52.54, the end of the wire. Changing one of these offsets means changing the others.
    double x = x0 + 20.0 * static_cast<double>(i);
    // The counter is passed by reference through the whole project, so symbols in different sheets
    // never get the same id.
    std::string symbol_uuid = uuid(next_uuid++);
    out += " (bus_entry (at " + num(x) + " " + num(y) + ") (size 2.54 2.54))\n";
    out += " (wire (pts (xy " + num(x + 2.54) + " " + num(y + 2.54) + ") (xy " + num(x + 10) + " " +
           num(y + 2.54) + ")))\n";
    out += " (label \"" + taps[i].label + "\" (at " + num(x + 5) + " " + num(y + 2.54) + " 0))\n";
    out += " (symbol (lib_id \"Device:R\") (at " + num(x + 10) + " " + num(y + 6.35) +
           " 0) (unit 1) (uuid " + symbol_uuid + ")\n  (property \"Reference\" \"" +
           taps[i].reference + "\" (at 0 0 0)) (property \"Value\" \"10k\" (at 0 0 0))";
    if (version >= 20220000) {
      out += "\n  (instances (project \"bus\" (path \"" + instance_path + "\" (reference \"" +
             taps[i].reference + "\") (unit 1))))";
    } else {
      // The root's table has no root uuid: "/SHEET/SYMBOL" or "/SYMBOL".
      std::size_t below_root = std::min(instance_path.find('/', 1), instance_path.size());
      // Cuts off the first path element: "/ROOT/SHEET" leaves "/SHEET". "/ROOT" has no second
      // slash, so min() turns npos into the length and substr gives an empty string where npos
      // would throw.
      v6_instances.emplace_back(instance_path.substr(below_root) + "/" + symbol_uuid,
                                taps[i].reference);
    }
    out += ")\n";
  }
  return out;
}

// A bus along y from stop to stop.
std::string bus_text(const std::vector<double>& stops, double y) {
  std::string out;
  // Writes one segment between each two neighbouring stops, so n stops give n - 1 segments and
  // fewer than two give none. The stops are expected in ascending order.
  for (std::size_t i = 1; i < stops.size(); ++i) {
    out += " (bus (pts (xy " + num(stops[i - 1]) + " " + num(y) + ") (xy " + num(stops[i]) + " " +
           num(y) + ")))\n";
  }
  return out;
}

// Writes the project into `dir` and returns its root file.
fs::path write_bus_project(const fs::path& dir, const BusProject& p) {
  // Everything in `dir` is deleted first, so sheets from an earlier run cannot linger. The
  // directory must therefore belong to this project alone.
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string root_uuid = uuid(1);
  const std::string head =
      "(kicad_sch (version " + std::to_string(p.version) + ") (generator eeschema) (uuid ";
  // Symbol ids start above the fixed ones: 1 for the root, 2 inside each child file and 10 upwards
  // for the sheets, which leaves room for 90 sheets.
  int next_uuid = 100;
  std::vector<std::pair<std::string, std::string>> v6_instances;
  std::string root = head + root_uuid + ")\n" + p.root_items + kResistorLib;
  // Counts the sheets placed on each row. It serves as the column index while sheets are laid out
  // and afterwards tells how far each root bus has to reach.
  std::map<int, int> in_row;
  for (std::size_t i = 0; i < p.sheets.size(); ++i) {
    const ChildSheet& c = p.sheets[i];
    const double y = 50.0 + 50.0 * c.row;
    // The second sheet on row 0 gets x = 100, and its pin lies on the right edge at (120, 50). The
    // root bus below computes the same position as 50 * k + 70, so both formulas must change
    // together.
    const double x = 50.0 + 50.0 * in_row[c.row]++;
    const std::string sheet_uuid = uuid(10 + static_cast<int>(i));
    root += " (sheet (at " + num(x) + " " + num(y - 10) + ") (size 20 20) (uuid " + sheet_uuid +
            ")\n  (property \"Sheet name\" \"" + c.name + "\" (id 0) (at " + num(x) + " " +
            num(y - 11) + " 0)) (property \"Sheet file\" \"" + c.name + ".kicad_sch\" (id 1) (at " +
            num(x) + " " + num(y + 11) + " 0))\n  (pin \"" + c.pin + "\" " + c.shape + " (at " +
            num(x + 20) + " " + num(y) + " 0)))\n";
    std::string child = head + uuid(2) + ")\n" + c.items + kResistorLib;
    child += " (hierarchical_label \"" + c.pin + "\" (shape input) (at 40 50 180))\n";
    // Buses end at every entry, as the editor leaves them.
    std::vector<double> stops{40};
    // The loop runs one step past the last tap, so the bus continues beyond it. Two taps give the
    // stops 40, 50, 70 and 90: the hierarchical label is at 40, the entries are at 50 and 70.
    // Without taps the bus still runs from 40 to 50.
    for (std::size_t t = 0; t <= c.taps.size(); ++t)
      stops.push_back(50 + 20.0 * static_cast<double>(t));
    child += bus_text(stops, 50);
    child += taps_text(c.taps, 50, 50, p.version, "/" + root_uuid + "/" + sheet_uuid, next_uuid,
                       v6_instances);
    write_text(dir / (c.name + ".kicad_sch"), child + ")\n");
  }
  // A bus has to break at each sheet pin and tap, and the set sorts these positions for bus_text.
  // Two sheets and one tap on row 0 give 20, 22, 70 and 120. Row 0 is the only one that takes the
  // root's taps.
  for (const auto& [row, count] : in_row) {
    std::set<double> stops{20};
    for (int k = 0; k < count; ++k) stops.insert(50.0 * k + 70);
    for (std::size_t t = 0; row == 0 && t < p.root_taps.size(); ++t) {
      stops.insert(22 + 20.0 * static_cast<double>(t));
    }
    root += bus_text(std::vector<double>(stops.begin(), stops.end()), 50.0 + 50.0 * row);
  }
  root += taps_text(p.root_taps, 22, 50, p.version, "/" + root_uuid, next_uuid, v6_instances);
  // Written last because the table also needs the root's own taps, added just above. It stays
  // empty for versions that keep references in the symbols, and then no table is written.
  if (!v6_instances.empty()) {
    root += " (symbol_instances";
    for (const auto& [path, reference] : v6_instances) {
      root += "\n  (path \"" + path + "\" (reference \"" + reference + "\") (unit 1))";
    }
    root += ")\n";
  }
  write_text(dir / "root.kicad_sch", root + ")\n");
  return dir / "root.kicad_sch";
}

// Only pin 1 counts, because that is the end wired to a bus member. Pin 2 of each resistor is left
// open on purpose and says nothing about the bus.
std::set<Pair> schematic_pairs(const fs::path& root) {
  std::map<std::string, std::set<std::string>> refs_by_net;
  for (const auto& net : read_kicad_schematic(root, true).nets) {
    for (const auto& pin : net.pins) {
      if (pin.second == "1") refs_by_net[net.name].insert(pin.first);
    }
  }
  return pairs_of(refs_by_net);
}

// The name is also the directory the project is written to, so it must be unique.
struct BusCase {
  const char* name;
  BusProject project;
  // Each pair needs its smaller reference first in string order, as pairs_of produces it; a
  // reversed pair would never match.
  std::set<Pair> pairs;  // every pair of resistors joined through pin 1
};

Tap tap(const char* label, const char* reference) { return Tap{label, reference}; }

// GRP stands for three members: SA, SB0 and SB1.
const char* const kAlias = " (bus_alias \"GRP\" (members \"SA\" \"SB[0..1]\"))\n";

// What KiCad itself connects (its own netlist export of each project): bus aliases used in
// groups, with and without a prefix, defined in the root or in a sheet; group members of
// different buses that share names; the sheet pin that names an unlabelled bus.
std::vector<BusCase> bus_cases() {
  // Resistors that must stay apart are simply not listed. In alias_with_prefix the group expands
  // to ETH0.SA, ETH0.SB0 and ETH0.SB1; R3 taps SB1 and R4 taps SB0, so only R1 and R2 are joined.
  // In a_member_only_one_pin_has the bus takes its name from {SB SC}, the smaller of the two: SB
  // joins R3 and R9, while R7 and R8 on SZ remain separate.
  return {
      {"alias_in_root",
       {20211123,
        kAlias,
        {{"a", "{GRP}", 0, "input", {tap("SA", "R1"), tap("SB1", "R3")}, ""},
         {"b", "{GRP}", 0, "input", {tap("SA", "R2"), tap("SB1", "R4")}, ""}},
        {}},
       {{"R1", "R2"}, {"R3", "R4"}}},
      {"alias_with_prefix",
       {20231120,
        kAlias,
        {{"a", "ETH0{GRP}", 0, "input", {tap("ETH0.SA", "R1"), tap("ETH0.SB1", "R3")}, ""},
         {"b", "ETH0{GRP}", 0, "input", {tap("ETH0.SA", "R2"), tap("ETH0.SB0", "R4")}, ""}},
        {}},
       {{"R1", "R2"}}},
      {"alias_defined_in_a_sheet",
       {20250114,
        "",
        {{"a", "{GRP}", 0, "input", {tap("SA", "R1"), tap("SB1", "R3")}, kAlias},
         {"b", "{GRP}", 0, "input", {tap("SA", "R2"), tap("SB1", "R4")}, ""}},
        {tap("SB1", "R5")}},
       {{"R1", "R2"}, {"R3", "R4"}, {"R3", "R5"}, {"R4", "R5"}}},
      {"alias_and_its_members_written_out",
       {20211123,
        std::string(kAlias) + " (label \"{GRP}\" (at 30 50 0))\n",
        {{"a", "{GRP}", 0, "input", {tap("SA", "R1")}, ""},
         {"b", "{SA SB[0..1]}", 0, "input", {tap("SB1", "R2")}, ""}},
        {tap("SA", "R5"), tap("SB1", "R6")}},
       {{"R1", "R5"}, {"R2", "R6"}}},
      {"two_groups_sharing_member_names",
       {20211123,
        "",
        {{"a", "{SA SB}", 0, "input", {tap("SA", "R1")}, ""},
         {"b", "{SA SB}", 0, "input", {tap("SA", "R2")}, ""},
         {"c", "P{SA SC}", 1, "input", {tap("P.SA", "R3")}, ""},
         {"d", "{SA SC}", 1, "input", {tap("SA", "R4")}, ""}},
        {}},
       {{"R1", "R2"}, {"R3", "R4"}}},
      // The smaller name names the bus, whatever the pins' order and shapes.
      {"two_groups_in_another_order",
       {20211123,
        "",
        {{"a", "{SA SB}", 0, "input", {tap("SA", "R1")}, ""},
         {"b", "{SA SB}", 0, "input", {tap("SA", "R2")}, ""},
         {"d", "{SA SC}", 1, "output", {tap("SA", "R4")}, ""},
         {"c", "P{SA SC}", 1, "input", {tap("P.SA", "R3")}, ""}},
        {}},
       {{"R1", "R2"}, {"R3", "R4"}}},
      {"a_member_only_one_pin_has",
       {20231120,
        "",
        {{"c", "{SB SC}", 0, "input", {tap("SB", "R3")}, ""},
         {"d", "{SZ SC}", 0, "input", {tap("SZ", "R8")}, ""}},
        {tap("SZ", "R7"), tap("SB", "R9")}},
       {{"R3", "R9"}}},
      {"two_groups_with_one_prefix",
       {20211123,
        "",
        {{"a", "{SA SB}", 0, "input", {tap("SA", "R1")}, ""},
         {"b", "{SA SB}", 0, "input", {tap("SA", "R2")}, ""},
         {"c", "P{SA SC}", 1, "input", {tap("P.SA", "R3")}, ""},
         {"d", "P{SA SC}", 1, "input", {tap("P.SA", "R4")}, ""}},
        {}},
       {{"R1", "R2"}, {"R3", "R4"}}},
  };
}

TEST(KicadSchematicTest, BusesJoinWhatKicadJoins) {
  const fs::path base = fs::path(MURDAL_BINARY_DIR) / "kicad_schematic_test" / "buses";
  for (const BusCase& c : bus_cases()) {
    const fs::path root = write_bus_project(base / c.name, c.project);
    // The sets are compared as a whole, so a connection too many fails just like a missing one.
    EXPECT_EQ(schematic_pairs(root), c.pairs) << c.name;
  }
}

}  // namespace
}  // namespace murdal::adapters

namespace murdal::adapters {
namespace {

// A +3V3 rail drawn with a +3V3 symbol (R1) and a rescued "+3.3V" symbol whose hidden power
// pin is named +3V3 (R2), and a VBUS symbol valued VSYS (R3). Files before 20230221 name a
// power net by the pin, later ones by the Value.
fs::path write_power_project(const fs::path& dir, long version) {
  // Builds a library power symbol with one hidden pin. The inner unit name drops the library
  // prefix: "power:VBUS" becomes "VBUS_1_1". Without a colon npos + 1 wraps to 0 and the whole
  // name is used.
  auto power = [](const std::string& lib, const char* pin) {
    return "  (symbol \"" + lib + "\" (power) (symbol \"" + lib.substr(lib.find(':') + 1) +
           "_1_1\" (pin power_in line (at 0 0 90) (length 0) hide (name \"" + pin +
           "\") (number \"1\"))))\n";
  };
  // The id is taken from the whole-number part of x, so no two symbols may share it. The positions
  // used here are 100, 101, 120, 121, 140 and 141.
  auto placed = [](const char* lib, double x, double y, const char* ref, const char* value) {
    return std::string(" (symbol (lib_id \"") + lib + "\") (at " + num(x) + " " + num(y) +
           " 0) (unit 1) (uuid " + uuid(static_cast<int>(x)) + ")\n  (property \"Reference\" \"" +
           ref + "\" (at 0 0 0)) (property \"Value\" \"" + value + "\" (at 0 0 0)))\n";
  };
  std::string text = "(kicad_sch (version " + std::to_string(version) +
                     ") (generator eeschema) (uuid " + uuid(1) + ")\n (lib_symbols\n" +
                     "  (symbol \"Device:R\" (symbol \"R_1_1\"\n" +
                     "   (pin passive line (at 0 3.81 270) (length 1.27) (name \"~\") (number "
                     "\"1\"))\n" +
                     "   (pin passive line (at 0 -3.81 90) (length 1.27) (name \"~\") (number "
                     "\"2\"))))\n" +
                     power("power:+3V3", "+3V3") + power("rescue:+3.3V-power", "+3V3") +
                     power("power:VBUS", "VBUS") + " )\n";
  // The three arrays run in parallel: index 1 is R2 with the rescued symbol, whose Value differs
  // from its pin name.
  const char* refs[] = {"R1", "R2", "R3"};
  const char* libs[] = {"power:+3V3", "rescue:+3.3V-power", "power:VBUS"};
  const char* values[] = {"+3V3", "+3.3V", "VSYS"};
  for (int i = 0; i < 3; ++i) {
    // A resistor centred at y = 100 has pin 1 at 100 - 3.81 = 96.19, the height at which the power
    // symbol and the joining wire are placed.
    const double x = 100 + 20 * i;
    text += placed("Device:R", x, 100, refs[i], "10k");
    text += placed(libs[i], x + 1, 96.19, (std::string("#PWR0") + refs[i]).c_str(), values[i]);
  }
  // The power symbols sit one unit right of the resistors: wires join them.
  for (int i = 0; i < 3; ++i) {
    const double x = 100 + 20 * i;
    text += " (wire (pts (xy " + num(x) + " 96.19) (xy " + num(x + 1) + " 96.19)))\n";
  }
  write_text(dir / "root.kicad_sch", text + ")\n");
  return dir / "root.kicad_sch";
}

TEST(KicadSchematicTest, PowerNetNamesFollowTheFileVersion) {
  const fs::path base = fs::path(MURDAL_BINARY_DIR) / "kicad_schematic_test" / "power_names";
  // The second and third rows lie on either side of the change at 20230221, so a wrong comparison
  // at that limit shows up. R1 has the same text as pin name and Value and must read +3V3 in each
  // version.
  const struct {
    long version;
    const char* r2;
    const char* r3;
  } cases[] = {
      {20211123, "+3V3", "VBUS"},   // KiCad 6
      {20230121, "+3V3", "VBUS"},   // KiCad 7: renamed to the pin's name on loading
      {20230221, "+3.3V", "VSYS"},  // the Value names the net from here on
      {20250114, "+3.3V", "VSYS"},
  };
  for (const auto& c : cases) {
    const fs::path dir = base / std::to_string(c.version);
    fs::create_directories(dir);
    auto nets = pin_nets(read_kicad_schematic(write_power_project(dir, c.version), true));
    EXPECT_EQ(net_of(nets, "R1", "1"), "+3V3") << c.version;
    EXPECT_EQ(net_of(nets, "R2", "1"), c.r2) << c.version;
    EXPECT_EQ(net_of(nets, "R3", "1"), c.r3) << c.version;
  }
}

}  // namespace
}  // namespace murdal::adapters

namespace murdal::adapters {
namespace {

// What cannot be the netlist is refused, saying what it is and what the input takes.
TEST(KicadSchematicTest, OtherFilesAreRefusedAsTheNetlist) {
  murdal::testing::TempDir dir;
  const std::pair<const char*, const char*> cases[] = {
      {"board.kicad_pcb", "(kicad_pcb (version 20221018) (generator pcbnew))\n"},
      {"board.kicad_pro",
       "{\n  \"meta\": {\"filename\": \"board.kicad_pro\", \"version\": 1}\n}\n"},
      {"old.sch", "EESchema Schematic File Version 4\nEELAYER 30 0\nEELAYER END\n$EndSCHEMATC\n"},
      {"empty.kicad_sch", "(kicad_sch (version 20231120) (generator eeschema) (lib_symbols))\n"},
  };
  // Matched to the cases by index, so a new case needs its phrase at the same position. The last
  // file is a well-formed schematic and is refused only because it contains no nets.
  const char* what[] = {"a KiCad board", "its root schematic is", "a KiCad 5 schematic",
                        "no nets found"};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const fs::path file = dir.write(cases[i].first, cases[i].second);
    try {
      // Goes through read_schematic and not read_kicad_schematic, since this entry point has to
      // tell the file kinds apart. Each refusal must contain the path, the specific finding and
      // the list of accepted formats.
      read_schematic(file, false);
      ADD_FAILURE() << cases[i].first << " was accepted";
    } catch (const NetlistParseError& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find("Not a schematic or netlist: " + file.string()), std::string::npos)
          << message;
      EXPECT_NE(message.find(what[i]), std::string::npos) << message;
      EXPECT_NE(message.find("takes the root schematic (.kicad_sch, KiCad 6 or later) or a "
                             "netlist KiCad exported (.net, S-expression or XML)"),
                std::string::npos)
          << message;
    }
  }
}

}  // namespace
}  // namespace murdal::adapters

namespace murdal::adapters {
namespace {

// The schematic as the BOM: one component per reference across units and sheet instances,
// without power symbols, (in_bom no) and DNP parts; fields by their BOM names; each part
// keeps the sheet file and line that place it.
TEST(KicadSchematicTest, SchematicPartsAreTheBom) {
  murdal::testing::TempDir dir;
  const std::string lib = R"( (lib_symbols
  (symbol "T:R" (symbol "R_1_1" (pin passive line (at 0 2.54 270) (length 1.27) (name "~") (number "1"))))
  (symbol "T:OP" (symbol "OP_1_1" (pin input line (at 0 0 0) (length 1.27) (name "A") (number "1")))
                 (symbol "OP_2_1" (pin input line (at 0 5 0) (length 1.27) (name "B") (number "2"))))
  (symbol "power:GND" (power) (symbol "GND_0_1" (pin power_in line (at 0 0 270) (length 0) (hide yes) (name "GND") (number "1")))))
)";
  // Leaves the symbol's bracket open so that the caller can append properties, and the caller must
  // then close it. `more` goes in before the uuid, where flags such as (dnp yes) belong.
  auto part = [](const char* lib_id, int x, const char* ref, const std::string& more) {
    return std::string(" (symbol (lib_id \"") + lib_id + "\") (at " + std::to_string(x) +
           " 10 0) (unit 1) " + more + "(uuid \"u" + std::to_string(x) + "\")\n" +
           "  (property \"Reference\" \"" + ref + "\") (property \"Value\" \"1k\")" +
           " (property \"Footprint\" \"R_0603\")\n";
  };
  std::string root = "(kicad_sch (version 20231120) (uuid \"r00t\")\n" + lib;
  root += part("T:R", 10, "R1", "") +
          "  (property \"MPN\" \"RC0603FR-071KL\") (property \"Manufacturer\" \"Yageo\")\n"
          "  (property \"Tolerance\" \"1%\") (property \"Datasheet\" \"~\"))\n";
  root += part("T:R", 20, "R2", "(dnp yes) ") + ")\n";
  root += part("T:R", 30, "R3", "(in_bom no) ") + ")\n";
  // A filled DNP field marks the part, whatever it says, as "x" does here. The empty field of C1
  // on the next line does not, so C1 stays in the list.
  root += part("T:R", 40, "R4", "") + "  (property \"DNP\" \"x\"))\n";
  root += part("T:R", 50, "C1", "") + "  (property \"DNP\" \"\"))\n";
  root += part("power:GND", 60, "#PWR01", "") + ")\n";
  root += R"( (sheet (at 0 50) (size 10 10) (uuid "s1")
    (property "Sheetname" "left") (property "Sheetfile" "amp.kicad_sch"))
 (sheet (at 50 50) (size 10 10) (uuid "s2")
    (property "Sheetname" "right") (property "Sheetfile" "amp.kicad_sch")))
)";
  const fs::path root_file = dir.write("board.kicad_sch", root);
  std::string amp = "(kicad_sch (version 20231120) (uuid \"amp\")\n" + lib;
  // Two units, each with an entry for both sheets, make four placements. They must come out as
  // just two parts, U1 and U2.
  for (int unit = 1; unit <= 2; ++unit) {
    amp += " (symbol (lib_id \"T:OP\") (at " + std::to_string(10 * unit) + " 10 0) (unit " +
           std::to_string(unit) + ") (uuid \"op" + std::to_string(unit) +
           "\")\n  (property \"Reference\" \"U?\") (property \"Value\" \"LM358\")\n"
           "  (instances (project \"p\" (path \"/r00t/s1\" (reference \"U1\") (unit " +
           std::to_string(unit) + ")) (path \"/r00t/s2\" (reference \"U2\") (unit " +
           std::to_string(unit) + ")))))\n";
  }
  dir.write("amp.kicad_sch", amp + ")\n");

  BomReading bom = read_schematic_bom(root_file, config::BomSettings{});
  std::vector<std::string> refs;
  for (const auto& c : bom.components) refs.push_back(c.reference);
  // Sorted by reference. R2 and R4 are missing as DNP, R3 because of (in_bom no), and #PWR01 as a
  // power symbol.
  EXPECT_EQ(refs, (std::vector<std::string>{"C1", "R1", "U1", "U2"}));
  EXPECT_EQ(bom.dnp, 2u);  // R2 by (dnp yes), R4 by its DNP field
  const models::Component& r1 = bom.components[1];
  EXPECT_EQ(r1.value, "1k");
  EXPECT_EQ(r1.footprint, "R_0603");
  EXPECT_EQ(r1.part_number, "RC0603FR-071KL");
  EXPECT_EQ(r1.manufacturer, "Yageo");
  // MPN and Manufacturer went into their own fields and the Datasheet value "~" is dropped, so
  // Tolerance is the only extra left.
  EXPECT_EQ(r1.extra_fields, (std::map<std::string, std::string>{{"Tolerance", "1%"}}));
  EXPECT_EQ(r1.source.input, models::SourceInput::BOM);
  EXPECT_EQ(r1.source.row, 7u);  // the line of its (symbol
  EXPECT_EQ(fs::path(r1.source.file).filename(), "board.kicad_sch");
  EXPECT_EQ(fs::path(bom.components[2].source.file).filename(), "amp.kicad_sch");
  EXPECT_EQ(bom.components[2].source.row, 7u);
  ASSERT_EQ(bom.warnings.size(), 2u);
  EXPECT_NE(bom.warnings[0].find("2 parts marked do not place (DNP) left out: ['R2', 'R4']"),
            std::string::npos)
      << bom.warnings[0];

  config::BomSettings keep;
  keep.keep_dnp = true;
  // Keeping DNP parts adds R2 and R4 to the four above. R3 stays out, because (in_bom no) is a
  // separate exclusion.
  EXPECT_EQ(read_schematic_bom(root_file, keep).components.size(), 6u);
}

TEST(KicadSchematicTest, BomDriftNamesWhatDiffers) {
  auto part = [](const char* ref, const char* value, const char* footprint) {
    models::ComponentFields f;
    f.reference = ref;
    f.value = value;
    f.footprint = footprint;
    return models::Component(f);
  };
  // The lists differ in more ways than the result reports: r2 and R2 count as the same reference,
  // and neither the library prefix on R1's footprint nor the empty footprint of r2 produces a
  // message. C9 and U1 each exist on one side only, and R1 has two different values.
  const std::vector<models::Component> csv = {part("R1", "10k", "R_0603"), part("r2", "1k", ""),
                                              part("C9", "1u", "C_0402")};
  const std::vector<models::Component> drawn = {part("R1", "4k7", "Resistor_SMD:R_0603"),
                                                part("R2", "1k", "Resistor_SMD:R_0805"),
                                                part("U1", "MCU", "QFN")};
  EXPECT_EQ(bom_drift(csv, drawn),
            (std::vector<std::string>{
                "differs from the schematic: 1 reference(s) in the BOM only: ['C9']",
                "differs from the schematic: 1 reference(s) in the schematic only: ['U1']",
                "differs from the schematic: 1 value(s) differ (BOM / schematic): [\"R1 '10k' / "
                "'4k7'\"]"}));
  EXPECT_TRUE(bom_drift(drawn, drawn).empty());
}

}  // namespace
}  // namespace murdal::adapters
