// The review pack: one self-contained HTML file of a recorded run, for a
// design review or an audit to file. It holds the gate status with its
// conditions, the findings with a drawing of each finding's part, the
// waivers, the sign-off chain, the inputs with their SHA-256, the tool
// version and the audit trace. Nothing in it is fetched from elsewhere, and
// it prints to paper or PDF with its own print stylesheet.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/json_text.hpp"

namespace murdal::reporters {

// A drawn sheet instance, placed once in the pack and shown through snippets.
struct PackSheet {
  std::string file;  // as the project names it
  // The instance's sheet names from the root down ("/IO/Buffer_B"); empty for the root sheet.
  std::string instance;
  std::string svg;  // the sheet's drawing, <svg …>…</svg>
};

// The window of a sheet that shows a finding's part: sheet millimetres.
struct PackSnippet {
  std::size_t sheet = 0;  // index into ReviewPack::sheets
  double x = 0, y = 0, width = 0, height = 0;
  // The spots lit, each a symbol's anchor.
  std::vector<std::pair<double, double>> marks;
  std::vector<std::string> references;  // the parts shown
  std::vector<std::string> elsewhere;   // the finding's other parts, on other sheets
};

// How an input stands now against the hash the run recorded.
enum class InputNow { UNCHANGED, CHANGED, MISSING, UNKNOWN };

struct ReviewPack {
  Json run;                                    // the stored artifact
  std::optional<Json> gate;                    // the kept gate verdict answer, if the run has one
  std::vector<Json> waivers;                   // every waiver record, as stored
  std::vector<Json> signoffs;                  // the run's sign-off records, oldest first
  std::optional<Json> audit;                   // the run's audit trace file, if any
  std::vector<Json> comments;                  // the run's active comments
  std::map<std::string, InputNow> inputs_now;  // by input name (bom, fmea, netlist, config)
  std::vector<PackSheet> sheets;
  std::map<std::string, PackSnippet> snippets;  // by finding key
  std::string schematic_note;                   // why parts are not drawn, when they are not
  std::size_t snippets_left_out = 0;
  std::string generated_at;  // ISO 8601, UTC
};

std::string render_review_pack(const ReviewPack& pack);

}  // namespace murdal::reporters
