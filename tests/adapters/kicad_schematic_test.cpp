#include "adapters/kicad_schematic.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "adapters/sexpr.hpp"

namespace murdal::adapters {
namespace {

namespace fs = std::filesystem;
using Pair = std::pair<std::string, std::string>;

const fs::path kDemos = "/usr/share/kicad/demos";
const fs::path kFixtures = fs::path(MURDAL_TEST_DIR) / "adapters" / "fixtures" / "kicad";

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// KiCad's own connectivity, as written into the pads of a board: (reference, pad) -> net.
struct Board {
  std::map<Pair, std::string> pad_net;
  std::map<std::string, std::pair<std::string, std::string>> value_footprint;  // by reference
};

Board read_board(const fs::path& file) {
  Board board;
  auto doc = sexpr::Document::parse(slurp(file));
  for (sexpr::Node fp : doc.root().children()) {
    if (fp.head() != "footprint") continue;
    std::string ref, value;
    for (sexpr::Node c : fp.children()) {
      if (c.head() == "fp_text" && c.at(1).text() == "reference") ref = c.at(2).text();
      if (c.head() == "fp_text" && c.at(1).text() == "value") value = c.at(2).text();
    }
    if (ref.empty()) continue;
    board.value_footprint[ref] = {value, std::string(fp.at(1).text())};
    for (sexpr::Node pad : fp.children()) {
      if (pad.head() != "pad") continue;
      sexpr::Node net = pad.find("net");
      if (!net.present() || net.at(1).text() == "0" || pad.at(1).text().empty()) continue;
      board.pad_net[{ref, std::string(pad.at(1).text())}] = std::string(net.at(2).text());
    }
  }
  return board;
}

std::set<Pair> pairs_of(const std::map<std::string, std::set<std::string>>& refs_by_net) {
  std::set<Pair> pairs;
  for (const auto& [net, refs] : refs_by_net) {
    for (auto a = refs.begin(); a != refs.end(); ++a) {
      for (auto b = std::next(a); b != refs.end(); ++b) pairs.insert({*a, *b});
    }
  }
  return pairs;
}

struct Demo {
  const char* schematic;
  const char* board;
};

const Demo kBoardDemos[] = {
    {"complex_hierarchy/complex_hierarchy.kicad_sch", "complex_hierarchy/complex_hierarchy.kicad_pcb"},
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

class BoardDemoTest : public testing::TestWithParam<Demo> {};

// Every pair of components that share a net on the board is found, and no other pair;
// the (reference, pin) partition is the board's too.
TEST_P(BoardDemoTest, AgreesWithTheBoard) {
  const Demo& demo = GetParam();
  if (!fs::exists(kDemos / demo.schematic)) GTEST_SKIP() << "kicad-demos not installed";
  Board board = read_board(kDemos / demo.board);
  KicadSchematic sch = read_kicad_schematic(kDemos / demo.schematic, true);

  std::map<std::string, std::set<std::string>> board_refs, sch_refs;
  for (const auto& [pad, net] : board.pad_net) board_refs[net].insert(pad.first);
  std::map<Pair, std::string> sch_pin_net;
  for (const auto& net : sch.nets) {
    for (const auto& pin : net.pins) {
      sch_refs[net.name].insert(pin.first);
      sch_pin_net[pin] = net.name;
    }
  }
  std::set<Pair> expected = pairs_of(board_refs), found = pairs_of(sch_refs);
  std::size_t hits = 0;
  std::vector<Pair> missed, wrong;
  for (const Pair& p : expected) (found.count(p) ? hits : (missed.push_back(p), hits)) += 0;
  for (const Pair& p : expected) hits += found.count(p);
  for (const Pair& p : found) {
    if (!expected.count(p)) wrong.push_back(p);
  }
  for (const Pair& p : expected) {
    if (!found.count(p)) missed.push_back(p);
  }

  // Pin level: pins on one board net are on one schematic net and the other way round.
  std::map<std::string, std::set<std::string>> board_to_sch, sch_to_board;
  std::size_t same_names = 0, pins_compared = 0;
  for (const auto& [pin, net] : board.pad_net) {
    auto it = sch_pin_net.find(pin);
    if (it == sch_pin_net.end()) continue;
    ++pins_compared;
    board_to_sch[net].insert(it->second);
    sch_to_board[it->second].insert(net);
    same_names += net == it->second;
  }
  std::size_t split = 0, merged = 0;
  for (const auto& [net, names] : board_to_sch) split += names.size() > 1;
  for (const auto& [net, names] : sch_to_board) merged += names.size() > 1;

  std::cout << "[demo] " << demo.schematic << ": pairs found " << hits << "/" << expected.size()
            << ", false " << wrong.size() << "; pins " << pins_compared << "/"
            << board.pad_net.size() << ", split nets " << split << ", merged nets " << merged
            << ", same net names " << same_names << "/" << pins_compared << "\n";
  EXPECT_TRUE(missed.empty()) << "first missed pair " << missed.front().first << "-"
                              << missed.front().second;
  EXPECT_TRUE(wrong.empty()) << "first false pair " << wrong.front().first << "-"
                             << wrong.front().second;
  EXPECT_EQ(split, 0u);
  EXPECT_EQ(merged, 0u);
}

INSTANTIATE_TEST_SUITE_P(Demos, BoardDemoTest, testing::ValuesIn(kBoardDemos),
                         [](const testing::TestParamInfo<Demo>& info) {
                           std::string name = fs::path(info.param.board).stem().string();
                           for (char& c : name) {
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace murdal::adapters
