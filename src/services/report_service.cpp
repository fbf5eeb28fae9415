/*
 * Gathers what is stored about one recorded run into a ReviewPack and hands it to the HTML
 * renderer. The run is looked up first, since its id selects the sign-offs, audit trace and
 * comments, and its inputs and violations drive the rest. Each recorded input is hashed again to
 * tell whether it changed since the run. SnippetMaker then draws the schematic sheets the findings
 * need and stores a window per finding, writing straight into the pack under limits on snippets
 * and drawn bytes.
 */
#include "services/report_service.hpp"

#include <algorithm>
#include <map>
#include <optional>

#include "adapters/kicad_schematic.hpp"
#include "drawing/schematic_svg.hpp"
#include "platform/input_file.hpp"
#include "platform/logging.hpp"
#include "platform/unicode.hpp"
#include "reporters/review_pack.hpp"
#include "services/comment_service.hpp"
#include "services/errors.hpp"
#include "services/history_service.hpp"
#include "signoff/signoff.hpp"
#include "state/record_folder.hpp"
#include "waiver/waiver.hpp"

namespace murdal::services {
namespace {

namespace fs = std::filesystem;
using reporters::InputNow;

// Drawings cost a few kilobytes each; a pack of a big project keeps this many.
constexpr std::size_t kMaxSnippets = 300;
// Limit for reading one sheet file: 64 shifted left by 20 bits is 64 MiB. It bounds the source
// text, while kMaxDrawnBytes bounds the SVG made from it.
constexpr std::size_t kMaxSheetBytes = std::size_t{64} << 20;
// The drawn sheets stand in the pack whole, together at most this many bytes: a sheet that
// would pass it is left out, and the findings on it are counted as left out.
constexpr std::size_t kMaxDrawnBytes = std::size_t{8} << 20;
constexpr std::size_t kMaxTraceBytes = std::size_t{16} << 20;
// The window around a part, in sheet millimetres.
constexpr double kWindowWidth = 60, kWindowHeight = 40;

// Compares the hash stored with the run to one computed now. A path that cannot be resolved or
// hashed counts as MISSING, as does an empty hash; UNKNOWN is kept for records without a usable
// path.
InputNow input_now(const fs::path& root, const Json& input) {
  if (!input.is_object() || !input.contains("path") || !input["path"].is_string())
    return InputNow::UNKNOWN;
  const std::string recorded = input.value("sha256", "");
  try {
    const std::string now =
        input_file::compute_file_hash(input_file::resolve_input_path(root, input["path"]));
    if (now.empty()) return InputNow::MISSING;
    return now == recorded ? InputNow::UNCHANGED : InputNow::CHANGED;
  } catch (const Error&) {
    return InputNow::MISSING;
  }
}

std::optional<Json> audit_trace(const fs::path& murdal_dir, const std::string& run_id) {
  // The id becomes part of a file name below, so it is checked before the path is built.
  if (!state::is_safe_id(run_id)) return std::nullopt;
  try {
    std::string text = input_file::read_bytes(
        murdal_dir / "audit" / (run_id + "_decision_trace.json"), kMaxTraceBytes);
    Json trace = json_text::parse(text);
    // A trace that is not an object is treated like an absent one, so the pack is still made
    // without it.
    if (trace.is_object()) return trace;
  } catch (const Error&) {
  }
  return std::nullopt;
}

// The parts a finding is about, as references the schematic may place.
std::vector<std::string> parts_of(const Json& v) {
  // A finding with both from_ref and to_ref concerns two parts; others give their entity_id alone.
  // Either may come out as an empty string, which instance_of and frame skip.
  const Json& evidence = v.value("evidence", Json::object());
  if (evidence.is_object() && evidence.contains("from_ref") && evidence.contains("to_ref"))
    return {evidence.value("from_ref", ""), evidence.value("to_ref", "")};
  if (v.value("entity_type", "") == "component") return {v.value("entity_id", "")};
  // An FMEA row's item may be a part on the schematic too (ORPHAN_FMEA names one).
  return {v.value("entity_id", "")};
}

std::string sheet_text(const fs::path& file) {
  std::string bytes = input_file::read_bytes(file, kMaxSheetBytes);
  // The drawing code gets UTF-8 either way: bytes that are not valid UTF-8 are taken as Latin-1,
  // where each byte stands for a character.
  if (unicode::is_valid_utf8(bytes)) return bytes;
  return unicode::latin1_to_utf8(bytes);
}

// Draws the sheet instances the findings' parts are on and frames each finding. A sheet file
// placed several times is drawn per instance, with the references that instance gives.
class SnippetMaker {
 public:
  SnippetMaker(const fs::path& root, reporters::ReviewPack& pack) : root_(root), pack_(pack) {}

  // Each early return leaves a note in the pack saying why there are no drawings, so an unusable
  // schematic does not stop the report.
  void make(const Json& netlist_input, const Json& violations) {
    if (!netlist_input.is_object() || !netlist_input.contains("path")) {
      pack_.schematic_note = "The run names no schematic, so no finding is drawn.";
      return;
    }
    const fs::path file = input_file::resolve_input_path(root_, netlist_input.value("path", ""));
    if (!adapters::is_schematic_path(file)) {
      pack_.schematic_note = "The run's netlist is no KiCad schematic, so no finding is drawn.";
      return;
    }
    try {
      read_ = adapters::read_schematic_sheets(file);
    } catch (const Error& e) {
      pack_.schematic_note =
          std::string("The schematic could not be read, so no finding is drawn: ") + e.what();
      return;
    }
    // Sized once before any framing: sheet() hands out references into this vector, which a later
    // resize would invalidate.
    drawn_.resize(read_.sheets.size());
    // The count test comes first because operator[] on the map would insert an entry for an input
    // the run never recorded.
    if (pack_.inputs_now.count("netlist") && pack_.inputs_now["netlist"] == InputNow::CHANGED)
      pack_.schematic_note =
          "The schematic changed since the run: the drawings show it as it is now.";
    for (const Json& v : violations) {
      if (!v.is_object()) continue;
      if (pack_.snippets.size() >= kMaxSnippets) {
        // Past the limit nothing more is drawn, but a finding counts as left out only if some
        // sheet places one of its parts; the others would have had no drawing anyway.
        if (instance_of(parts_of(v))) ++pack_.snippets_left_out;
        continue;
      }
      if (frame(v) == Framed::OVER_BUDGET) ++pack_.snippets_left_out;
    }
  }

 private:
  // NO means there is nothing to show for the finding, and make does not count it; OVER_BUDGET is
  // counted as left out.
  enum class Framed { YES, NO, OVER_BUDGET };
  struct Sheet {
    std::size_t index = 0;  // into pack_.sheets
    std::multimap<std::string, std::pair<double, double>> places;
  };
  enum class State { UNTRIED, DRAWN, NOT_DRAWN, OVER_BUDGET };
  struct Slot {
    State state = State::UNTRIED;
    Sheet sheet;  // when DRAWN
  };

  static bool places(const adapters::SchematicSheet& sheet, const std::string& ref) {
    // Binary search relies on the reader delivering each sheet's references in sorted order.
    return std::binary_search(sheet.references.begin(), sheet.references.end(), ref);
  }

  // The sheet instance that places most of the parts, the first of the hierarchy on a tie.
  std::optional<std::size_t> instance_of(const std::vector<std::string>& refs) const {
    // For parts R1 and C2, with R1 alone on sheet 0 and both on sheet 1, n is 1 and then 2, so
    // sheet 1 wins. If no sheet places a part, n never exceeds 0 and the result stays empty.
    std::optional<std::size_t> best;
    std::size_t most = 0;
    for (std::size_t i = 0; i < read_.sheets.size(); ++i) {
      std::size_t n = 0;
      for (const std::string& ref : refs)
        if (!ref.empty() && places(read_.sheets[i], ref)) ++n;
      if (n > most) most = n, best = i;
    }
    return best;
  }

  std::string shown_name(const adapters::SchematicSheet& sheet) const {
    std::string name;
    // Climbs from the sheet to the root, putting each name in front: Buck inside Power gives
    // "/Power/Buck". The root has no parent and adds nothing, so its own name comes out empty.
    for (const adapters::SchematicSheet* at = &sheet; at && !at->parent.empty();) {
      name = "/" + at->name + name;
      const adapters::SchematicSheet* up = nullptr;
      for (const adapters::SchematicSheet& s : read_.sheets)
        if (s.path == at->parent) up = &s;
      at = up;
    }
    return name;
  }

  // Draws a sheet instance once; its state tells whether it stands in the pack.
  const Slot& sheet(std::size_t instance) {
    Slot& slot = drawn_[instance];
    if (slot.state != State::UNTRIED) return slot;
    // Set before the attempt, so a drawing that throws stays NOT_DRAWN and is not tried again for
    // the next finding on this sheet.
    slot.state = State::NOT_DRAWN;
    const adapters::SchematicSheet& on = read_.sheets[instance];
    try {
      drawing::SheetContext context;
      // Connectivity is indexed in step with sheets, so the same instance number picks the
      // references valid for this placement of the file.
      for (const adapters::SheetSymbol& s : read_.connectivity[instance].symbols)
        context.symbols[s.uuid] = drawing::SymbolInstance{s.reference, s.unit};
      drawing::SheetOptions options;
      options.context = &context;
      drawing::SheetDrawing d = drawing::draw_sheet(sheet_text(on.file), options);
      // Checked before the pack is touched. With 5 MiB held, a 4 MiB sheet is refused, yet a later
      // one of 2 MiB still fits the 8 MiB.
      if (sheet_bytes_ + d.svg.size() > kMaxDrawnBytes) {
        slot.state = State::OVER_BUDGET;
        return slot;
      }
      Sheet& s = slot.sheet;
      // Taken before the push_back below, so it is the position the sheet will get.
      s.index = pack_.sheets.size();
      for (const auto& sym : d.symbols)
        s.places.emplace(sym.reference, std::make_pair(sym.x, sym.y));
      std::error_code ec;
      fs::path shown = fs::relative(on.file, root_, ec);
      // Must come before the push_back, which moves the SVG text away.
      sheet_bytes_ += d.svg.size();
      pack_.sheets.push_back({(ec || shown.empty() ? on.file : shown).generic_string(),
                              shown_name(on), std::move(d.svg)});
      slot.state = State::DRAWN;
    } catch (const std::exception& e) {
      logging::get("src.services.report")->warn(std::string("Sheet not drawn: ") + e.what());
    }
    return slot;
  }

  Framed frame(const Json& v) {
    const std::vector<std::string> refs = parts_of(v);
    const std::optional<std::size_t> instance = instance_of(refs);
    if (!instance) return Framed::NO;
    const Slot& slot = sheet(*instance);
    if (slot.state == State::OVER_BUDGET) return Framed::OVER_BUDGET;
    if (slot.state != State::DRAWN) return Framed::NO;
    const Sheet* on = &slot.sheet;
    reporters::PackSnippet s;
    for (const std::string& ref : refs) {
      if (ref.empty()) continue;
      // Every unit of the part on this sheet is lit; parts on other sheets are named only.
      auto [first, last] = on->places.equal_range(ref);
      if (first == last) {
        // A part that no sheet places is dropped without mention.
        if (instance_of({ref})) s.elsewhere.push_back(ref);
        continue;
      }
      for (auto it = first; it != last; ++it) s.marks.push_back(it->second);
      s.references.push_back(ref);
    }
    // The reader may place a part for which the drawing returned no symbol; without marks there is
    // no window to compute.
    if (s.marks.empty()) return Framed::NO;
    auto [minx, maxx] = std::minmax_element(s.marks.begin(), s.marks.end(),
                                            [](auto a, auto b) { return a.first < b.first; });
    auto [miny, maxy] = std::minmax_element(s.marks.begin(), s.marks.end(),
                                            [](auto a, auto b) { return a.second < b.second; });
    // Marks at x 100 and 150 give 50 + 30 = 80, above the minimum of 60, and the window starts at
    // 125 - 40 = 85. A single mark at 100 gets the minimum width and starts at 70.
    s.width = std::max(kWindowWidth, maxx->first - minx->first + 30);
    s.height = std::max(kWindowHeight, maxy->second - miny->second + 24);
    s.x = (minx->first + maxx->first) / 2 - s.width / 2;
    s.y = (miny->second + maxy->second) / 2 - s.height / 2;
    s.sheet = on->index;
    pack_.snippets[v.value("finding_key", "")] = std::move(s);
    return Framed::YES;
  }

  fs::path root_;
  // Owned by the caller and filled in place, so the pack must outlive this object.
  reporters::ReviewPack& pack_;
  adapters::SchematicSheets read_;
  std::vector<Slot> drawn_;  // per sheet instance
  std::size_t sheet_bytes_ = 0;
};

}  // namespace

std::string review_pack_html(const fs::path& project_root, const std::string& run_id,
                             const Clock& clock) {
  // Held until the function returns, so it is in force for the history, record and schematic reads
  // below.
  input_file::Confinement confined(project_root);
  HistoryService history(project_root);
  std::string id = run_id;
  if (id.empty() || id == "latest") {
    Json runs = history.get_run_history();
    if (runs.empty()) throw NotFoundError("No runs found for project");
    // Relies on the history listing the latest run last.
    id = runs.back().value("run_id", "");
  }
  std::optional<Json> run = history.get_run(id);
  if (!run) throw NotFoundError("Run not found: " + id);

  reporters::ReviewPack pack;
  pack.run = std::move(*run);
  pack.gate = history.get_gate_verdict(id);
  pack.generated_at = clock_text::format_timestamp(clock.now());
  const fs::path murdal_dir = project_root / ".murdal";
  // Waivers belong to the project and are taken whole, unlike the sign-offs and comments, which
  // are selected by run id.
  for (const waiver::Waiver& w : waiver::WaiverStore(murdal_dir / "waivers", clock).list_all())
    pack.waivers.push_back(w.to_dict());
  for (const signoff::SignoffRecord& r :
       signoff::SignoffStore(murdal_dir / "signoffs", clock).get_by_run_id(id))
    pack.signoffs.push_back(r.to_dict());
  pack.audit = audit_trace(murdal_dir, id);
  for (const Json& c : CommentService(project_root, clock).list_comments("", "", id))
    pack.comments.push_back(c);

  const Json inputs = pack.run.value("inputs", Json::object());
  // Must be filled before SnippetMaker runs, as it looks up the netlist's state here to note a
  // changed schematic.
  for (auto it = inputs.begin(); it != inputs.end(); ++it)
    pack.inputs_now[it.key()] = input_now(project_root, it.value());
  SnippetMaker(project_root, pack)
      .make(inputs.value("netlist", Json()), pack.run.value("violations", Json::array()));
  return reporters::render_review_pack(pack);
}

}  // namespace murdal::services
