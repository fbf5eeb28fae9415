/*
 * Lays out an inspection object as console text, gathering lines in one vector and joining them at
 * the end. The configuration and its warnings come first, then a block per input in the order
 * given. A block shows the layout before the counts, and a refused input ends after its reason.
 * Keys read through value() or contains() may be missing; those read with plain brackets must be
 * present.
 */
#include "reporters/inspect_console.hpp"

#include <vector>

#include "platform/repr.hpp"

namespace murdal::reporters {
namespace {

using Lines = std::vector<std::string>;

// A missing key prints as 0. The cast makes value() return the count as std::size_t instead of
// int.
std::string count(const Json& entry, const char* key) {
  return std::to_string(entry.value(key, static_cast<std::size_t>(0)));
}

std::string label(const std::string& input) {
  if (input == "bom") return "BOM";
  if (input == "fmea") return "FMEA";
  return "Schematic";
}

void add_layout(const Json& e, Lines& out) {
  const std::string input = e["input"].get<std::string>();
  // A BOM taken from the schematic has no encoding, delimiter or header row to show, so this case
  // must be tested before the plain BOM one.
  if (input == "bom" && e.value("from_schematic", false)) {
    out.push_back("  the schematic's symbols (power and flag symbols, in_bom no and DNP left out)");
  } else if (input == "bom") {
    out.push_back("  encoding " + e["encoding"].get<std::string>() + ", delimiter " +
                  repr(e["delimiter"].get<std::string>()) + ", header row " +
                  count(e, "header_row"));
  } else if (input == "fmea") {
    out.push_back("  sheet " + repr(e["sheet"].get<std::string>()) + ", header row " +
                  count(e, "header_row"));
  }
  if (e.contains("columns")) {
    out.push_back("  columns:");
    for (const auto& c : e["columns"])
      out.push_back("    " + repr(c["heading"].get<std::string>()) + " -> " +
                    c["field"].get<std::string>());
  }
  if (e.contains("unused_headings") && !e["unused_headings"].empty())
    out.push_back("  unused headings: " +
                  repr_list(e["unused_headings"].get<std::vector<std::string>>()));
  if (e.contains("candidates"))
    for (const auto& c : e["candidates"])
      out.push_back("  no column for " + c["field"].get<std::string>() + "; candidate headings: " +
                    repr_list(c["headings"].get<std::vector<std::string>>()));
}

void add_counts(const Json& e, Lines& out) {
  const std::string input = e["input"].get<std::string>();
  // The presence of "dnp", even at 0, selects this wording; a BOM without that key reports its
  // rows instead.
  if (input == "bom" && e.contains("dnp"))
    out.push_back("  components " + count(e, "components") + ", DNP left out " + count(e, "dnp"));
  else if (input == "bom")
    out.push_back("  rows " + count(e, "rows") + ", components " + count(e, "components"));
  else if (input == "fmea")
    out.push_back("  rows " + count(e, "rows") + ", items " + count(e, "items"));
  else
    out.push_back("  components " + count(e, "components") + ", nets " + count(e, "nets") +
                  ", connections " + count(e, "connections"));
}

void add_input(const Json& e, Lines& out) {
  std::string file = e["file"].get<std::string>();
  out.push_back(label(e["input"].get<std::string>()) + ": " + (file.empty() ? "(not set)" : file));
  // A missing "read" counts as refused. Returning here keeps add_layout and add_counts from
  // reading keys that they expect of an input that was read.
  if (!e.value("read", false)) {
    out.push_back("  refused: " + e.value("error", std::string()));
    return;
  }
  add_layout(e, out);
  add_counts(e, out);
  for (const auto& w : e["warnings"]) out.push_back("  warning: " + w.get<std::string>());
}

std::string joined(const Lines& lines) {
  std::string text;
  // The line feed goes before each line but the first, so an empty entry shows as a blank line and
  // the text ends without one.
  for (std::size_t i = 0; i < lines.size(); ++i) text += (i == 0 ? "" : "\n") + lines[i];
  return text;
}

}  // namespace

std::string format_inspect_console(const Json& inspection) {
  Lines out;
  out.push_back("Config: " + inspection.value("config", std::string()));
  for (const auto& w : inspection["config_warnings"])
    out.push_back("  warning: " + w.get<std::string>());
  for (const auto& e : inspection["inputs"]) {
    // This empty entry sets the input's block apart from what precedes it.
    out.push_back("");
    add_input(e, out);
  }
  return joined(out);
}

}  // namespace murdal::reporters
