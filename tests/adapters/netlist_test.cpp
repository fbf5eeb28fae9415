/*
 * Feeds hand-built schematic text to the netlist parser and compares the nets, pin order and
 * component connections that come out. Small builders turn pin and label positions into file text,
 * which goes to parse_netlist_text directly or through a written file to parse_netlist. A pin
 * joins a net by lying within 2.54 of a label, and nearly every schematic test places its points
 * around that distance. Other tests lower the limits, break numbers or compare against a
 * brute-force pairing. The last group reads exported netlists, where the nets are already listed,
 * through read_kicad_netlist.
 */
#include "adapters/netlist.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "test_files.hpp"

namespace murdal::adapters {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using PinList = std::vector<std::pair<std::string, std::string>>;

// Coordinates stay as text so a case controls the exact characters the parser sees, such as "1e9",
// "1.2.3" or a number of 401 digits.
struct PinAt {
  std::string name;
  std::string x;
  std::string y;
};

// Writes one line for the symbol, one for its reference, one per pin and one to close, so a
// one-pin symbol takes four lines. Names and coordinates go in unescaped. Tests that check source
// rows depend on this layout.
std::string symbol(const std::string& ref, const std::vector<PinAt>& pins) {
  std::string out = "  (symbol (lib_id \"Device:X\") (at 0 0 0) (unit 1)\n";
  out += "    (property \"Reference\" \"" + ref + "\" (id 0) (at 1 2 0))\n";
  for (const auto& p : pins)
    out += "    (pin \"" + p.name + "\" (at " + p.x + " " + p.y + " 0) (length 2.54))\n";
  return out + "  )\n";
}

// The kind argument becomes the leading keyword, so one builder also yields global and
// hierarchical labels, power ports and keywords the parser should ignore.
std::string label(const std::string& name, const std::string& x, const std::string& y,
                  const std::string& kind = "label") {
  return "  (" + kind + " \"" + name + "\" (at " + x + " " + y + " 0) (fields_autoplaced))\n";
}

std::string sheet(const std::string& body) {
  return "(kicad_sch (version 20211123)\n" + body + ")\n";
}

// Keeps the result's order, so an ElementsAre check on these names also pins down the order of the
// nets.
std::vector<std::string> net_names(const NetlistResult& r) {
  std::vector<std::string> out;
  for (const auto& n : r.nets) out.push_back(n.name);
  return out;
}

// Flattens connections into tuples that compare by value, keeping order and direction. The source
// is left out, so tests that care about it check it separately.
std::vector<std::tuple<std::string, std::string, std::string, std::string, std::string>> conns(
    const NetlistResult& r) {
  std::vector<std::tuple<std::string, std::string, std::string, std::string, std::string>> out;
  for (const auto& c : r.connections)
    out.emplace_back(c.from_ref, c.to_ref, c.net_name, c.pin_from, c.pin_to);
  return out;
}

// The name becomes part of the generated test's name, so it must be unique in the table and use
// only letters and digits.
struct DistanceCase {
  const char* name;
  PinAt label_at;  // name unused
  PinAt pin_at;
  bool joins;
};

class NetlistDistanceCases : public ::testing::TestWithParam<DistanceCase> {};

TEST_P(NetlistDistanceCases, Tolerance) {
  const auto& c = GetParam();
  // With one pin and one label the outcome is either one net or none. Diagonal255, for example,
  // has offsets of 1.8 and 1.8, a distance of about 2.546, which is just over 2.54.
  auto result = parse_netlist_text(sheet(symbol("R1", {{"1", c.pin_at.x, c.pin_at.y}}) +
                                         label("GND", c.label_at.x, c.label_at.y)));
  // The count covers pins whose position was read, whether or not a label catches them, so it is 1
  // in the cases that do not join too.
  EXPECT_EQ(result.positioned_pin_count, 1u);
  // The two oversized cases differ in overflow: 1 with 30 zeros is still finite, so equal values
  // are 0 apart and join. With 400 zeros both become infinite, their difference is not a number,
  // and the comparison with the tolerance fails.
  if (c.joins) {
    ASSERT_EQ(result.nets.size(), 1u);
    EXPECT_EQ(result.nets[0].pins, (PinList{{"R1", "1"}}));
  } else {
    // A label that catches no pin leaves no net at all, not a net with an empty pin list.
    EXPECT_THAT(result.nets, IsEmpty());
  }
}

// Coordinates are used exactly as read: one grid step along an axis can land
// either side of the tolerance.
INSTANTIATE_TEST_SUITE_P(
    Table, NetlistDistanceCases,
    ::testing::Values(
        DistanceCase{"ExactlyOneStep", {"", "0", "0"}, {"", "0", "2.54"}, true},
        DistanceCase{"Diagonal255", {"", "0", "0"}, {"", "1.8", "1.8"}, false},
        DistanceCase{"StepUpFrom508Off", {"", "0", "50.8"}, {"", "0", "53.34"}, false},
        DistanceCase{"StepDownFrom508On", {"", "0", "50.8"}, {"", "0", "48.26"}, true},
        DistanceCase{"StepAlongX", {"", "50.8", "7"}, {"", "53.34", "7"}, false},
        // The number pattern stops before "e": 1e9 reads as 1.
        DistanceCase{"ExponentCutShort", {"", "-3.5", "1e9"}, {"", "-3.5", "1"}, true},
        DistanceCase{"NegativeCoordinates", {"", "-1.27", "-1.27"}, {"", "-2.54", "-2.54"}, true},
        DistanceCase{"FarAway", {"", "0", "0"}, {"", "100", "100"}, false},
        DistanceCase{"HugeEqual",
                     {"", "1" + std::string(30, '0'), "0"},
                     {"", "1" + std::string(30, '0'), "0"},
                     true},
        DistanceCase{"InfiniteNeverJoins",
                     {"", "1" + std::string(400, '0'), "0"},
                     {"", "1" + std::string(400, '0'), "0"},
                     false}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The label is 0.5 from both U1 pins and about 1.12 from R2's pin 1, so three pins join. U1 and R2
// still get a single connection, made from the first pin of each on the net.
TEST(Netlist, SameNetOneConnectionFirstPins) {
  auto result = parse_netlist_text(sheet(symbol("U1", {{"1", "10", "10"}, {"2", "10", "11"}}) +
                                         symbol("R2", {{"1", "11", "10"}, {"2", "30", "30"}}) +
                                         label("VCC", "10", "10.5")));
  ASSERT_EQ(result.nets.size(), 1u);
  EXPECT_EQ(result.nets[0].pins, (PinList{{"U1", "1"}, {"U1", "2"}, {"R2", "1"}}));
  EXPECT_THAT(conns(result), ElementsAre(std::make_tuple("U1", "R2", "VCC", "1", "1")));
  // R2's pin 2 at (30, 30) joins nothing but is still counted.
  EXPECT_EQ(result.positioned_pin_count, 4u);
  EXPECT_EQ(result.connections[0].source.input, models::SourceInput::NETLIST);
}

// The two resistors are far apart and meet only through the shared label name. GND lies near no
// pin, so it drops out of the result.
TEST(Netlist, LabelsOfOneNameShareANet) {
  auto result = parse_netlist_text(
      sheet(symbol("R1", {{"1", "0", "0"}}) + symbol("R2", {{"1", "100", "100"}}) +
            label("VCC", "0", "1") + label("GND", "500", "500") + label("VCC", "100", "101")));
  EXPECT_THAT(net_names(result), ElementsAre("VCC"));
  EXPECT_EQ(result.nets[0].pins, (PinList{{"R1", "1"}, {"R2", "1"}}));
  EXPECT_THAT(conns(result), ElementsAre(std::make_tuple("R1", "R2", "VCC", "1", "1")));
}

TEST(Netlist, ReferenceOrderIsFirstAppearanceInNet) {
  // The first VCC label catches R9 (later in the file) before the second
  // catches R1, so R9 leads.
  auto result =
      parse_netlist_text(sheet(symbol("R1", {{"1", "0", "0"}}) + symbol("R9", {{"1", "100", "0"}}) +
                               label("VCC", "100", "1") + label("VCC", "0", "1")));
  EXPECT_EQ(result.nets[0].pins, (PinList{{"R9", "1"}, {"R1", "1"}}));
  EXPECT_THAT(conns(result), ElementsAre(std::make_tuple("R9", "R1", "VCC", "1", "1")));
}

// The pin is 1 away from all three labels. Each A label adds it again, so net A lists the same pin
// twice, and B keeps its place after A's first label. One component alone gives no connection.
TEST(Netlist, PinNearSeveralLabels) {
  auto result = parse_netlist_text(sheet(symbol("R1", {{"1", "0", "0"}}) + label("A", "0", "1") +
                                         label("B", "1", "0") + label("A", "-1", "0")));
  EXPECT_THAT(net_names(result), ElementsAre("A", "B"));
  EXPECT_EQ(result.nets[0].pins, (PinList{{"R1", "1"}, {"R1", "1"}}));
  EXPECT_THAT(result.connections, IsEmpty());
}

// Each pair of components on a net gives one connection, so three components give three, in order
// of first appearance.
TEST(Netlist, ThreeComponentsThreeConnections) {
  auto result = parse_netlist_text(
      sheet(symbol("C3", {{"2", "0", "1"}}) + symbol("U1", {{"7", "1", "0"}}) +
            symbol("R2", {{"1", "0", "-1"}}) + label("SIG", "0", "0", "global_label")));
  EXPECT_THAT(conns(result), ElementsAre(std::make_tuple("C3", "U1", "SIG", "2", "7"),
                                         std::make_tuple("C3", "R2", "SIG", "2", "1"),
                                         std::make_tuple("U1", "R2", "SIG", "7", "1")));
  // Each connection points at the line where its first component's symbol starts.
  std::vector<std::size_t> lines;
  for (const auto& c : result.connections) lines.push_back(c.source.row);
  EXPECT_EQ(lines, (std::vector<std::size_t>{2, 2, 6}));
}

TEST(Netlist, LabelKindsAndOrder) {
  // Labels first (local, global, hierarchical in file order), power ports
  // after them, wherever they stand, inside symbol blocks too.
  auto result = parse_netlist_text(
      sheet(label("P", "0", "0", "power_port") +
            symbol("R1", {{"1", "0", "0"}}).insert(0, label("H", "0", "0", "hierarchical_label")) +
            label("G", "0", "0", "global_label") + label("L", "0", "0") +
            label("X", "0", "0", "other_label")));
  // All the labels sit on R1's only pin, so a recognised kind must show up as a net. P is first in
  // the file yet last here, and X is missing because its keyword is not a known kind.
  EXPECT_THAT(net_names(result), ElementsAre("H", "G", "L", "P"));
}

// The pins all lie exactly on the GND label, so a block accepted by mistake would produce a net.
// The pin count of zero shows that the pins were not read either.
TEST(Netlist, SymbolsSkipped) {
  auto result = parse_netlist_text(sheet(
      symbol("#PWR01", {{"1", "0", "0"}}) +
      // No reference property.
      "  (symbol (lib_id \"x\") (pin \"1\" (at 0 0 0)))\n" +
      // A line break between the two words is not a symbol.
      "  (symbol\n    (lib_id \"x\") (property \"Reference\" \"R5\") (pin \"1\" (at 0 0 0)))\n" +
      // Nor is other spacing.
      "  (symbol  (lib_id \"x\") (property \"Reference\" \"R6\") (pin \"1\" (at 0 0 0)))\n" +
      label("GND", "0", "0")));
  EXPECT_THAT(result.nets, IsEmpty());
  EXPECT_EQ(result.positioned_pin_count, 0u);
}

// Whitespace between tokens may be line breaks, tabs, the control character 0x1C, U+0085 or
// U+3000. The first literal is split before "2" because a hex escape takes in all the hex digits
// that follow, and "2" would otherwise become part of \x85.
TEST(Netlist, PatternsSpanLinesAndUnicodeSpace) {
  auto result = parse_netlist_text(
      "(symbol (lib_id \"x\")\n(property\r\n\"Reference\"\t\"R1\")(pin\n\"A\"\n(at\n1\n\xC2\x85"
      "2)))\n(label\xE3\x80\x80\"N\"\x1c(at 1 2))");
  ASSERT_EQ(result.nets.size(), 1u);
  EXPECT_EQ(result.nets[0].pins, (PinList{{"R1", "A"}}));
}

// The inner block is not read as a symbol of its own. The first reference in the outer block, U1,
// takes both pins, and U2 does not appear.
TEST(Netlist, NestedBlockBelongsToOuterSymbol) {
  auto result = parse_netlist_text(
      sheet("(symbol (lib_id \"a\") (property \"Reference\" \"U1\") (pin \"1\" (at 0 0))\n"
            "  (symbol (lib_id \"b\") (property \"Reference\" \"U2\") (pin \"2\" (at 0 1))))\n" +
            label("N", "0", "0")));
  ASSERT_EQ(result.nets.size(), 1u);
  EXPECT_EQ(result.nets[0].pins, (PinList{{"U1", "1"}, {"U1", "2"}}));
}

// Traced here: the ")" in "x)" closes the V property, and the property's own ")" then closes the
// symbol.
TEST(Netlist, ParenthesesInQuotesCount) {
  // ")" inside a quoted value closes the block early: the pin after it is
  // outside the symbol.
  auto early = parse_netlist_text(
      "(symbol (lib_id \"a\") (property \"Reference\" \"U1\") (property \"V\" \"x)\") "
      "(pin \"1\" (at 0 0)))(label \"N\" (at 0 0))");
  EXPECT_THAT(early.nets, IsEmpty());
  EXPECT_EQ(early.positioned_pin_count, 0u);
}

// R1 is complete before the open block, so it is kept. R3 is well formed and lies on the label,
// but it comes after the point where the search stops and must not appear.
TEST(Netlist, UnterminatedSymbolEndsSymbolSearch) {
  // "(" inside a quoted value leaves the second block open to the end of the
  // file; the symbol search stops there and labels are still read.
  auto result = parse_netlist_text(
      symbol("R1", {{"1", "0", "0"}}) +
      "(symbol (lib_id \"a\") (property \"Reference\" \"U1\") (property \"V\" \"x(\") "
      "(pin \"1\" (at 0 0)))\n" +
      symbol("R3", {{"1", "0", "0"}}) + label("N", "0", "0"));
  ASSERT_EQ(result.nets.size(), 1u);
  EXPECT_EQ(result.nets[0].pins, (PinList{{"R1", "1"}}));
  // A block cut off at the end of the text gives an empty result, not an exception.
  EXPECT_THAT(parse_netlist_text("(symbol (lib_id").nets, IsEmpty());
}

// Text without symbols or labels is valid input with an empty result, even when its parentheses do
// not balance.
TEST(Netlist, EmptyAndSymbolFreeInputs) {
  for (const char* text : {"", "(kicad_sch)", "(wire (pts (xy 0 0) (xy 10 0)))", "((((((("}) {
    auto result = parse_netlist_text(text);
    EXPECT_THAT(result.nets, IsEmpty()) << text;
    EXPECT_THAT(result.connections, IsEmpty()) << text;
  }
}

// The wire's ends match both pins exactly, yet wires are not followed: only closeness to a label
// makes a net, and FAR is out of reach.
TEST(Netlist, WireOnlyConnectionIsNoNet) {
  auto result =
      parse_netlist_text(sheet(symbol("R1", {{"1", "0", "0"}}) + symbol("R2", {{"1", "10", "0"}}) +
                               "(wire (pts (xy 0 0) (xy 10 0)))\n" + label("FAR", "50", "50")));
  EXPECT_THAT(result.nets, IsEmpty());
  EXPECT_THAT(result.connections, IsEmpty());
}

struct NumberCase {
  std::string text;
  double value;
};

// The last table entry is 1e-401, smaller than the smallest double, and must read as 0 instead of
// raising an error.
TEST(Netlist, NumberForms) {
  // Signs, bare points and any Unicode decimal digits, as a float conversion reads them.
  for (const auto& c : std::vector<NumberCase>{{"+1.", 1.0},
                                               {".5", 0.5},
                                               {"-0", 0.0},
                                               {"007", 7.0},
                                               {"\xD9\xA1.\xD9\xA5", 1.5},  // Arabic-Indic 1.5
                                               {"0." + std::string(400, '0') + "1", 0.0}}) {
    auto result = parse_netlist_text(symbol("R1", {{"1", c.text, "0"}}) + label("N", "0", "0"));
    // The label is at the origin and the pin on the x axis, so the distance is the size of the
    // number itself. "007" is the one entry too far away to join.
    const bool near = std::abs(c.value) <= 2.54;
    EXPECT_EQ(result.nets.size(), near ? 1u : 0u) << c.text;
  }
  // The label must really sit at the parsed value: 1.5 joins from 4, 1 does not.
  auto result =
      parse_netlist_text(symbol("R1", {{"1", "\xD9\xA1.\xD9\xA5", "0"}}) + label("N", "4", "0"));
  // The distance is 2.5 when the text reads as 1.5, but 3 if the digits after the point were lost.
  EXPECT_EQ(result.nets.size(), 1u);
}

// Each bad text is tried as a pin coordinate, a label coordinate and a power port coordinate,
// since any of them must raise the same error.
TEST(Netlist, BadNumbersRaiseConversionError) {
  for (const std::string bad : {"1.2.3", "+", "-", ".", "1-2", "++1", "1+", "-.", "1..2"}) {
    for (const std::string& text : {symbol("R1", {{"1", "0", bad}}), label("N", bad, "0"),
                                    label("N", "0", bad, "power_port")}) {
      try {
        parse_netlist_text(text);
        ADD_FAILURE() << "no error for " << text;
      } catch (const NumberConversionError& e) {
        // The message quotes the whole run of signs, digits and points. A parser that stopped at
        // the first valid prefix would read "1-2" as 1 and raise nothing.
        EXPECT_EQ(std::string(e.what()), "could not convert string to float: '" + bad + "'");
      }
    }
  }
  // Pins of skipped symbols are never read.
  EXPECT_NO_THROW(parse_netlist_text(symbol("#PWR1", {{"1", "1.2.3", "0"}})));
}

// 30 pins and 30 labels on one point give 30 * 30 = 900 distance tests and 900 pin entries, as
// repeats count. Connections are made per pair of components, so there are 30 * 29 / 2 = 435.
TEST(Netlist, CraftedDensityIsBounded) {
  // Stacked labels and pins: each bound is reached exactly, then passed.
  std::string pins;
  for (int i = 0; i < 30; ++i) pins += symbol("R" + std::to_string(i), {{"1", "0", "0"}});
  std::string labels;
  for (int i = 0; i < 30; ++i) labels += label("N", "0", "0");
  const std::string text = pins + labels;

  // The limits are inclusive: work that exactly reaches a bound still succeeds.
  auto fits = NetlistLimits{};
  fits.max_distance_tests = 900;
  fits.max_net_pins = 900;
  fits.max_connections = 435;
  auto result = parse_netlist_text(text, fits);
  EXPECT_EQ(result.nets[0].pins.size(), 900u);
  EXPECT_EQ(result.connections.size(), 435u);

  // A pointer to member lets the loop lower one bound at a time while the other two stay just
  // sufficient, so the message shows which bound was hit.
  struct Case {
    std::size_t NetlistLimits::*bound;
    const char* message;
  };
  for (const auto& c : std::vector<Case>{
           {&NetlistLimits::max_distance_tests,
            "Schematic too dense: more than 899 pin-to-label distance tests"},
           {&NetlistLimits::max_net_pins, "Netlist too large: more than 899 pins on nets"},
           {&NetlistLimits::max_connections, "Netlist too large: more than 434 connections"}}) {
    NetlistLimits tight = fits;
    // Lowers the chosen limit by one; c.bound is evaluated before .* applies it to tight. The
    // messages quote this lowered value, hence 899 and 434.
    tight.*c.bound -= 1;
    try {
      parse_netlist_text(text, tight);
      ADD_FAILURE() << c.message;
    } catch (const NetlistParseError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }

  // The size limit belongs to reading a file, so this case goes through parse_netlist with a real
  // file longer than 10 bytes.
  NetlistLimits tiny;
  tiny.max_file_bytes = 10;
  EXPECT_THROW(parse_netlist(testing_files::write_file("big.kicad_sch", text), tiny),
               NetlistParseError);
}

// Reference: every label against every pin, as plainly as it can be said.
std::vector<models::Net> all_pairs_nets(const std::vector<std::pair<double, double>>& pins,
                                        const std::vector<std::pair<double, double>>& labels) {
  std::vector<models::Net> nets;
  for (std::size_t l = 0; l < labels.size(); ++l) {
    // The names repeat every seven labels and must match those GridMatchesAllPairs writes into the
    // text, so that merging by name is exercised.
    models::Net net{"N" + std::to_string(l % 7), {}};
    for (std::size_t p = 0; p < pins.size(); ++p) {
      const double dx = labels[l].first - pins[p].first;
      const double dy = labels[l].second - pins[p].second;
      const double dx2 = dx * dx;
      const double dy2 = dy * dy;
      if (std::sqrt(dx2 + dy2) <= 2.54) net.pins.emplace_back("R" + std::to_string(p), "1");
    }
    // A later label of the same name appends its pins to the existing net. The net keeps the place
    // of its first label, and repeated pins stay.
    auto it =
        std::find_if(nets.begin(), nets.end(), [&](const auto& n) { return n.name == net.name; });
    if (it == nets.end()) {
      nets.push_back(std::move(net));
    } else {
      it->pins.insert(it->pins.end(), net.pins.begin(), net.pins.end());
    }
  }
  // Empty nets go only after all labels are merged. A name whose first label catches nothing thus
  // keeps its early place if a later label catches a pin.
  std::erase_if(nets, [](const auto& n) { return n.pins.empty(); });
  return nets;
}

TEST(Netlist, GridMatchesAllPairs) {
  // The fixed seed makes a failing round repeatable.
  std::mt19937_64 rng(20240607);
  for (int round = 0; round < 20; ++round) {
    // Points on 1.27 and 2.54 grids (where boundary cases live), small
    // random offsets, and a few at large magnitudes.
    auto coordinate = [&](int kind) -> std::string {
      std::uniform_int_distribution<int> step(-40, 40);
      char buf[64];
      switch (kind) {
        case 0:
          // Multiples of 1.27 from -50.8 to 50.8, so many pairs lie exactly one or two steps
          // apart, at or near the tolerance.
          std::snprintf(buf, sizeof buf, "%.2f", step(rng) * 1.27);
          break;
        case 1:
          std::snprintf(buf, sizeof buf, "%.4f",
                        step(rng) * 1.27 + std::uniform_real_distribution<>(-0.3, 0.3)(rng));
          break;
        default:
          // Near 1e15 neighbouring doubles are 0.125 apart, so steps of 0.5 are still exact and
          // can be printed with one decimal.
          std::snprintf(buf, sizeof buf, "%.1f", 1e15 + step(rng) * 0.5);
          break;
      }
      return buf;
    };
    std::uniform_int_distribution<int> pick(0, 9);
    std::string text;
    std::vector<std::pair<double, double>> pins;
    std::vector<std::pair<double, double>> labels;
    // Reads back the printed text instead of keeping the generated number, because rounding in
    // snprintf changes the value and could move a pair across the tolerance.
    auto read = [](const std::string& s) {
      double v = 0;
      std::from_chars(s.data(), s.data() + s.size(), v);
      return v;
    };
    for (int i = 0; i < 300; ++i) {
      // About eight in ten points use kind 0 or 1, split by a second draw; the rest are large
      // values. Both coordinates of a point share its kind.
      const int kind = pick(rng) < 8 ? pick(rng) % 2 : 2;
      // Separate declarators fix the order of the random draws; as arguments of one call, x and y
      // could be drawn in either order.
      const std::string x = coordinate(kind), y = coordinate(kind);
      text += symbol("R" + std::to_string(i), {{"1", x, y}});
      pins.emplace_back(read(x), read(y));
    }
    for (int i = 0; i < 100; ++i) {
      const int kind = pick(rng) < 8 ? pick(rng) % 2 : 2;
      const std::string x = coordinate(kind), y = coordinate(kind);
      text += label("N" + std::to_string(i % 7), x, y);
      labels.emplace_back(read(x), read(y));
    }
    auto result = parse_netlist_text(text);
    auto expected = all_pairs_nets(pins, labels);
    // Stops here on a mismatch, since the loop below indexes both lists by the same position.
    ASSERT_EQ(result.nets.size(), expected.size()) << "round " << round;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(result.nets[i].name, expected[i].name);
      // Pin order is compared too, so the parser must give pins label by label and, within a
      // label, in file order, however it finds them.
      EXPECT_EQ(result.nets[i].pins, expected[i].pins);
    }
  }
}

// Each connection is recorded from both ends. U1 and R2 are linked twice, in opposite directions,
// but the sets keep one entry for each.
TEST(Netlist, ConnectedRefsBothWays) {
  std::vector<models::Connection> connections = {
      {"U1", "R2", "VCC", "1", "1"}, {"U1", "C3", "GND", "2", "1"}, {"R2", "U1", "SIG", "2", "3"}};
  auto refs = get_connected_refs(connections);
  EXPECT_EQ(refs, (std::map<std::string, std::set<std::string>>{
                      {"C3", {"U1"}}, {"R2", {"U1"}}, {"U1", {"C3", "R2"}}}));
  EXPECT_THAT(get_connected_refs({}), IsEmpty());
}

TEST(NetlistFile, MissingFile) {
  auto path = testing_files::scratch_dir() / "absent.kicad_sch";
  try {
    parse_netlist(path);
    FAIL();
  } catch (const FileNotFoundError& e) {
    EXPECT_EQ(std::string(e.what()), "File not found: " + path.string());
  }
}

// The device yields bytes without end, so the read must stop by counting what it has received,
// here past 1 MiB. Otherwise the test would hang.
TEST(NetlistFile, EndlessDeviceIsBounded) {
  if (!std::filesystem::exists("/dev/zero")) GTEST_SKIP();
  NetlistLimits limits;
  limits.max_file_bytes = 1 << 20;
  EXPECT_THROW(parse_netlist("/dev/zero", limits), NetlistParseError);
}

// The bytes E9 and B5 are not valid UTF-8 where they stand. They are read as Latin-1 and come back
// in UTF-8, as C3 A9 and C2 B5.
TEST(NetlistFile, Latin1AndCrLf) {
  std::string text = symbol("R\xE9", {{"1", "0", "0"}}) + label("N\xB5", "0", "1");
  std::string crlf;
  // Turns each line feed into CR LF, so the same design is read with Windows line endings.
  for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  auto result = parse_netlist(testing_files::write_file("x.kicad_sch", crlf));
  ASSERT_EQ(result.nets.size(), 1u);
  EXPECT_EQ(result.nets[0].name, "N\xC2\xB5");
  EXPECT_EQ(result.nets[0].pins, (PinList{{"R\xC3\xA9", "1"}}));
}

TEST(NetlistFile, KicadDemosReadCleanly) {
  const std::filesystem::path demos = "/usr/share/kicad/demos";
  if (!std::filesystem::is_directory(demos)) GTEST_SKIP() << "kicad-demos not installed";
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(demos)) {
    if (entry.path().extension() != ".kicad_sch") continue;
    ++files;
    NetlistResult result;
    ASSERT_NO_THROW(result = parse_netlist(entry.path())) << entry.path();
    // Placed pins in KiCad 6 files carry no position, so no pin joins a net.
    EXPECT_EQ(result.positioned_pin_count, 0u) << entry.path();
    EXPECT_THAT(result.nets, IsEmpty()) << entry.path();
  }
  // Without this check, a demo directory holding no schematics would pass without testing
  // anything.
  EXPECT_GT(files, 0u);
}

}  // namespace
}  // namespace murdal::adapters

namespace murdal::adapters {
namespace {

// One small design in both forms of KiCad's netlist export: R1 and U1 on /SDA, a GND rail
// that U1's supply pin is on, a single-pin net and a power symbol's pin (left out).
const char* const kSexprNetlist = R"NET((export (version "E")
  (design (source "/x/board.kicad_sch") (tool "Eeschema 9.0.8"))
  (components
    (comp (ref "R1") (value "4k7") (footprint "R_0603"))
    (comp (ref "U1") (value "MCU") (footprint "QFN-32")))
  (nets
    (net (code "1") (name "/SDA") (class "Default")
      (node (ref "U1") (pin "3") (pinfunction "SDA") (pintype "bidirectional"))
      (node (ref "R1") (pin "2") (pintype "passive")))
    (net (code "2") (name "GND") (class "Default")
      (node (ref "U1") (pin "8") (pinfunction "VSS") (pintype "power_in"))
      (node (ref "#PWR01") (pin "1") (pintype "power_in"))
      (node (ref "R1") (pin "1") (pintype "passive")))
    (net (code "3") (name "unconnected-(U1-Pad1)") (class "Default")
      (node (ref "U1") (pin "1") (pintype "input")))))
)NET";

// Must describe the same design as the S-expression text, because one set of expectations is run
// on both. The XML declaration has to be the very first characters, so nothing may stand between
// the raw string's opening and "<?xml".
const char* const kXmlNetlist = R"NET(<?xml version="1.0" encoding="UTF-8"?>
<export version="E">
  <design><source>/x/board.kicad_sch</source><tool>Eeschema 9.0.8</tool></design>
  <components>
    <comp ref="R1"><value>4k7</value><footprint>R_0603</footprint></comp>
    <comp ref="U1"><value>MCU</value><footprint>QFN-32</footprint></comp>
  </components>
  <nets>
    <net code="1" name="/SDA" class="Default">
      <node ref="U1" pin="3" pinfunction="SDA" pintype="bidirectional"/>
      <node ref="R1" pin="2" pintype="passive"/>
    </net>
    <net code="2" name="GND" class="Default">
      <node ref="U1" pin="8" pinfunction="VSS" pintype="power_in"/>
      <node ref="#PWR01" pin="1" pintype="power_in"/>
      <node ref="R1" pin="1" pintype="passive"/>
    </net>
    <net code="3" name="unconnected-(U1-Pad1)" class="Default">
      <node ref="U1" pin="1" pintype="input"/>
    </net>
  </nets>
</export>
)NET";

TEST(KicadNetlist, BothFormsReadAsKicadWroteThem) {
  for (const char* text : {kSexprNetlist, kXmlNetlist}) {
    KicadNetlist without = read_kicad_netlist(text, false);
    // The net with a single pin is kept as a net, though it can give no connection.
    ASSERT_EQ(without.nets.size(), 3u) << text;
    EXPECT_EQ(without.nets[0].name, "/SDA");
    // The file lists U1 before R1 on this net, but the result has R1 first, and the connection
    // below runs from R1 to U1 accordingly.
    EXPECT_THAT(without.nets[0].pins, ElementsAre(std::pair<std::string, std::string>("R1", "2"),
                                                  std::pair<std::string, std::string>("U1", "3")));
    EXPECT_EQ(without.nets[1].name, "GND");
    EXPECT_EQ(without.nets[1].pins.size(), 2u);  // the power symbol's pin is left out
    EXPECT_EQ(without.power_nets, std::vector<std::string>{"GND"});
    EXPECT_EQ(without.components, 2u);
    // With the flag false, GND is still listed as a net and in power_nets but gives no
    // connections, so only /SDA links R1 and U1. With true, GND adds the second one.
    ASSERT_EQ(without.connections.size(), 1u);
    EXPECT_EQ(without.connections[0].from_ref, "R1");
    EXPECT_EQ(without.connections[0].to_ref, "U1");
    EXPECT_EQ(without.connections[0].pin_from, "2");
    EXPECT_EQ(read_kicad_netlist(text, true).connections.size(), 2u);
  }
}

// The whole element name counts: "(exports)" is refused although it begins with "export". A byte
// order mark and spaces before it are skipped, and an XML declaration alone is not enough when the
// root is another element.
TEST(KicadNetlist, FormIsTakenFromTheFirstElement) {
  const std::pair<const char*, KicadNetlistForm> cases[] = {
      {kSexprNetlist, KicadNetlistForm::SExpression},
      {kXmlNetlist, KicadNetlistForm::Xml},
      {"\xEF\xBB\xBF  ( export (version D))", KicadNetlistForm::SExpression},
      {"<export version=\"E\"/>", KicadNetlistForm::Xml},
      {"(exports)", KicadNetlistForm::None},
      {"(kicad_sch (version 20211123))", KicadNetlistForm::None},
      {"<?xml version=\"1.0\"?><workbook/>", KicadNetlistForm::None},
      {"", KicadNetlistForm::None},
  };
  for (const auto& [text, form] : cases) EXPECT_EQ(kicad_netlist_form(text), form) << text;
}

// Covers an S-expression that ends before its parentheses close, XML with mismatched tags, and XML
// that declares a document type with an entity. All three raise the same exception type, so
// callers need not know which form they had.
TEST(KicadNetlist, DamagedNetlistsAreRefused) {
  for (const char* text :
       {"(export (version \"E\") (nets (net (name \"A\")", "<export><nets></export>",
        "<?xml version=\"1.0\"?><!DOCTYPE x [<!ENTITY a \"b\">]><export/>"}) {
    EXPECT_THROW(read_kicad_netlist(text, false), NetlistParseError) << text;
  }
}

}  // namespace
}  // namespace murdal::adapters
