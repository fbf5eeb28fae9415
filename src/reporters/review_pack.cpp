/*
 * Renders a recorded gate run as a single HTML page with its style and drawings inline.
 * render_review_pack hands the pack to a Writer, whose section methods append to one shared string
 * in the order that write calls them. Most values are JSON read through field, which puts a dash
 * for what is absent, and then escaped by esc on their way into the markup. Findings, waivers and
 * the gate's own record are matched by finding key, waiver id, or check and entity. Drawings refer
 * by sheet index to definitions that are appended once, at the end of the page.
 */
#include "reporters/review_pack.hpp"

#include <charconv>
#include <cmath>
#include <set>
#include <string_view>

#include "platform/version.hpp"
#include "reporters/junit.hpp"

namespace murdal::reporters {
namespace {

// Always uses the attribute form, so the result fits both in quoted attributes and between tags.
// Line ends become character references, which an HTML reader turns back into line ends, so
// multi-line text still breaks inside a pre element.
std::string esc(std::string_view text) { return xml_escape(text, true); }

// A JSON value as the pack shows it: strings as they stand, null as a dash.
std::string shown(const Json& v) {
  if (v.is_null()) return "—";
  if (v.is_string()) return v.get<std::string>();
  return v.dump();
}

// Gives a dash in three cases: obj is not an object, the key is absent, or its value is null.
// Callers that compare the result with a word such as "approved" therefore get a plain mismatch
// for missing data.
std::string field(const Json& obj, const char* key) {
  if (!obj.is_object()) return "—";
  auto it = obj.find(key);
  return it == obj.end() ? "—" : shown(*it);
}

// Formats a coordinate or size for an SVG attribute with at most three decimals: 12.34567 is
// scaled to 12345.67, rounded to 12346 and printed as 12.346. to_chars ignores the locale, so the
// decimal sign stays a point, as SVG requires.
std::string mm(double v) {
  char buf[32];
  double r = std::round(v * 1000.0) / 1000.0;
  // Turns negative zero into plain zero: -0.0002 rounds to -0, which to_chars would print as "-0".
  if (r == 0) r = 0;
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, r);
  return std::string(buf, ec == std::errc() ? end : buf);
}

// The class names must match the .v- rules in kStyle. A verdict outside the four, including the
// dash for a missing one, keeps the neutral v-other colour.
std::string verdict_badge(const std::string& verdict) {
  std::string cls = "v-other";
  if (verdict == "PASS") cls = "v-pass";
  if (verdict == "WARN") cls = "v-warn";
  if (verdict == "CONDITIONAL") cls = "v-cond";
  if (verdict == "FAIL") cls = "v-fail";
  return "<span class=\"badge " + cls + "\">" + esc(verdict) + "</span>";
}

// The style must stay inline, since the policy set in head allows no outside style sheet. The
// class names here are used by the section methods: finding and drawing rows drop the border
// between them so that a drawing looks like part of its finding. The print rules keep badge
// colours on paper and avoid page breaks inside a row or figure.
constexpr std::string_view kStyle = R"(
:root{--ink:#1b1f24;--muted:#57606a;--line:#d0d7de;--pass:#116329;--warn:#7d4e00;--fail:#a40e26;--cond:#6639ba}
*{box-sizing:border-box}
body{font:14px/1.45 system-ui,-apple-system,"Segoe UI","Noto Sans","Noto Sans CJK JP","IPAPGothic",sans-serif;color:var(--ink);margin:0 auto;max-width:1100px;padding:24px}
h1{font-size:22px;margin:0 0 4px}h2{font-size:17px;border-bottom:2px solid var(--ink);padding-bottom:3px;margin:28px 0 10px}
dl.meta{display:grid;grid-template-columns:max-content 1fr;gap:2px 14px;margin:8px 0}dl.meta dt{color:var(--muted)}dl.meta dd{margin:0}
table{border-collapse:collapse;width:100%;margin:6px 0}th,td{border:1px solid var(--line);padding:4px 6px;text-align:left;vertical-align:top}
th{background:#f6f8fa}td.num{text-align:right;font-variant-numeric:tabular-nums}
code,.hash{font-family:ui-monospace,"DejaVu Sans Mono",monospace;font-size:12px;overflow-wrap:anywhere}
.badge{display:inline-block;padding:2px 10px;border-radius:4px;color:#fff;font-weight:700;letter-spacing:.03em}
.v-pass{background:var(--pass)}.v-warn{background:var(--warn)}.v-cond{background:var(--cond)}.v-fail{background:var(--fail)}.v-other{background:var(--muted)}
.ok{color:var(--pass);font-weight:600}.bad{color:var(--fail);font-weight:600}.muted{color:var(--muted)}
.status{font-size:18px;margin:6px 0}
figure{margin:6px 0 2px;break-inside:avoid}figcaption{color:var(--muted);font-size:12px}
svg.snippet{width:100%;max-width:520px;height:auto;border:1px solid var(--line);background:#fff}
svg.snippet .lit{fill:rgba(212,0,122,.08);stroke:#d4007a;stroke-width:.35}
tr.finding td{border-bottom:none}tr.drawing td{border-top:none}
.trace pre{margin:2px 0;white-space:pre-wrap;font-size:12px}
@media print{body{max-width:none;padding:0;font-size:11px}h2{break-after:avoid}tr,figure,.trace li{break-inside:avoid}
 .badge,th{-webkit-print-color-adjust:exact;print-color-adjust:exact}a{color:inherit;text-decoration:none}}
@page{size:A4;margin:14mm 12mm}
)";

// Holds references to the pack and its run, so the pack must outlive the writer.
class Writer {
 public:
  explicit Writer(const ReviewPack& pack) : pack_(pack), run_(pack.run) {}

  // Works once per Writer, because the finished text is moved out of out_ at the end. head must
  // come first, as it opens the html and body elements closed here. sheets may come last, because
  // a use element finds its target by id anywhere in the page.
  std::string write() {
    head();
    header();
    gate();
    findings();
    waivers();
    signoffs();
    inputs();
    audit();
    comments();
    coverage();
    sheets();
    out_ += "</body>\n</html>\n";
    // The move is needed to avoid a copy: out_ is a member, so a plain return would duplicate the
    // whole page, drawings included.
    return std::move(out_);
  }

 private:
  const Json& project() const { return run_["project"]; }
  std::string run_id() const { return field(run_, "run_id"); }

  void head() {
    out_ += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
    out_ += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
    // Nothing of the pack may be fetched from elsewhere.
    out_ +=
        "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
        "style-src 'unsafe-inline'; img-src data:\">\n";
    out_ += "<title>Review pack: " + esc(field(project(), "name")) + " — " + esc(run_id()) +
            "</title>\n<style>";
    out_ += kStyle;
    out_ += "</style>\n</head>\n<body>\n";
  }

  // Keeps the check and the pack apart: the time and tool version of the check come from the run,
  // those of the pack from generated_at and the running tool's TOOL_VERSION. The two versions can
  // differ when a pack is made later.
  void header() {
    out_ += "<header>\n<h1>Review pack: " + esc(field(project(), "name")) + "</h1>\n";
    out_ += "<dl class=\"meta\">\n";
    meta("Project", field(project(), "project_id"));
    meta("Baseline", field(project(), "baseline_id"));
    meta("Change", field(project(), "change_id"));
    meta("Run", run_id());
    meta("Checked at", field(run_, "timestamp"));
    meta("Checked with", "MURDAL Quality Gate v" + field(run_, "tool_version"));
    meta("Pack made at", pack_.generated_at);
    meta("Pack made with", std::string("MURDAL Quality Gate v") + TOOL_VERSION);
    out_ += "</dl>\n</header>\n";
  }

  void meta(const std::string& name, const std::string& value) {
    out_ += "<dt>" + esc(name) + "</dt><dd>" + esc(value) + "</dd>\n";
  }

  const Json& gate_verdict() const {
    static const Json none;
    return pack_.gate ? (*pack_.gate)["gate_verdict"] : none;
  }

  // Shows the recorded verdict as it stands and then lists the conditions beside it. The condition
  // rows are worked out here from the record and do not change the verdict.
  void gate() {
    out_ += "<section id=\"gate\">\n<h2>Gate status</h2>\n";
    const Json& result = run_["result"];
    const std::string checker = field(result, "verdict");
    // Without a composed verdict there are no reasons, approval or conditions to show, so the
    // section is closed here and the rest skipped.
    if (!pack_.gate) {
      out_ += "<p class=\"status\">Checker verdict " + verdict_badge(checker) + "</p>\n";
      out_ +=
          "<p class=\"muted\">No composed gate verdict was kept for this run (it was recorded "
          "before verdicts were kept); waivers and sign-offs are not part of the status "
          "above.</p>\n</section>\n";
      return;
    }
    const Json& g = gate_verdict();
    std::string approval = field(*pack_.gate, "approval_state");
    out_ += "<p class=\"status\">Gate verdict " + verdict_badge(field(g, "verdict"));
    // The approval is added next to the verdict badge only for these two states; any other state
    // is left to the Sign-off row and the sign-off section.
    if (approval == "approved" || approval == "locked")
      out_ +=
          " <strong>" + esc(approval == "locked" ? "APPROVED, LOCKED" : "APPROVED") + "</strong>";
    out_ += " <span class=\"muted\">· checker verdict " + esc(checker) + "</span></p>\n";

    out_ +=
        "<table>\n<thead><tr><th>Condition</th><th>Actual</th><th>Required</th>"
        "<th>Result</th></tr></thead>\n<tbody>\n";
    // Counts only the reasons with this code, so a run blocked for another reason can still pass
    // this row. Two such reasons give an actual value of 2 against a required 0, and the row
    // fails.
    std::size_t unwaived = 0;
    for (const Json& b : g.value("blocking_reasons", Json::array()))
      if (b.value("code", "") == "UNWAIVED_ERROR") ++unwaived;
    condition("No unwaived error", std::to_string(unwaived), "0", unwaived == 0);
    // Prefers the score kept with the gate verdict and falls back to the run's result. With a
    // score of 82, a pass threshold of 90 and a warn threshold of 70, the first score row fails
    // and the second passes; a score equal to a threshold passes.
    const int score = g.value("score", run_["result"].value("score", 0));
    const int pass = result.value("pass_threshold", 0), warn = result.value("warn_threshold", 0);
    condition("Score against the pass threshold", std::to_string(score),
              "≥ " + std::to_string(pass), score >= pass);
    condition("Score against the warn threshold", std::to_string(score),
              "≥ " + std::to_string(warn), score >= warn);
    // The row appears only when a sign-off is required. A locked state counts as approved, though
    // the Actual cell shows the state's own name.
    if (g.value("requires_human_signoff", false))
      condition("Sign-off", approval, "approved", approval == "approved" || approval == "locked");
    out_ += "</tbody>\n</table>\n";

    const Json reasons = g.value("blocking_reasons", Json::array());
    if (!reasons.empty()) {
      out_ += "<h3>Blocking reasons</h3>\n<ul>\n";
      for (const Json& b : reasons)
        out_ += "<li><code>" + esc(field(b, "code")) + "</code> " + esc(field(b, "check_id")) +
                " " + esc(field(b, "entity_id")) + ": " + esc(field(b, "message")) + "</li>\n";
      out_ += "</ul>\n";
    }
    out_ += "</section>\n";
  }

  // The last cell is assembled from pieces: the chosen string supplies the class name, the end of
  // the opening tag and the visible word, so the three must be changed together.
  void condition(const std::string& name, const std::string& actual, const std::string& required,
                 bool ok) {
    out_ += "<tr><td>" + esc(name) + "</td><td>" + esc(actual) + "</td><td>" + esc(required) +
            "</td><td class=\"" + (ok ? "ok\">pass" : "bad\">fail") + "</td></tr>\n";
  }

  // The waiver the gate applied to each finding, by finding key.
  std::map<std::string, std::string> applied() const {
    // Keys go through shown, as field does for the findings, so both sides compare in the same
    // text form. Entries without a finding key are skipped, and if a key occurs twice the later
    // waiver id stands.
    std::map<std::string, std::string> out;
    for (const Json& d : gate_verdict().value("applied_waiver_details", Json::array()))
      if (d.is_object() && d.contains("finding_key"))
        out[shown(d["finding_key"])] = field(d, "waiver_id");
    return out;
  }

  // Identifies blocked findings by check and entity, not by finding key, so findings that share
  // both are marked alike unless a waiver applies to them.
  std::set<std::pair<std::string, std::string>> blocking() const {
    std::set<std::pair<std::string, std::string>> out;
    for (const Json& b : gate_verdict().value("blocking_reasons", Json::array()))
      out.emplace(field(b, "check_id"), field(b, "entity_id"));
    return out;
  }

  void findings() {
    const Json violations = run_.value("violations", Json::array());
    out_ += "<section id=\"findings\">\n<h2>Findings (" + std::to_string(violations.size()) +
            ")</h2>\n";
    if (!pack_.schematic_note.empty())
      out_ += "<p class=\"muted\">" + esc(pack_.schematic_note) + "</p>\n";
    if (violations.empty()) {
      out_ += "<p>The run has no findings.</p>\n</section>\n";
      return;
    }
    const auto waived = applied();
    const auto blocks = blocking();
    out_ +=
        "<table>\n<thead><tr><th>#</th><th>Check</th><th>Severity</th><th>Entity</th>"
        "<th>Finding</th><th>Gate</th></tr></thead>\n<tbody>\n";
    std::size_t n = 0;
    for (const Json& v : violations) {
      const std::string key = field(v, "finding_key");
      std::string status = "—";
      // The waiver is looked up first: a waived finding reads as waived even if another finding
      // with the same check and entity blocks. A finding in neither set keeps the dash.
      if (auto w = waived.find(key); w != waived.end())
        status = "waived (" + w->second + ")";
      else if (blocks.count({field(v, "check_id"), field(v, "entity_id")}))
        status = "blocking";
      out_ += "<tr class=\"finding\" id=\"f-" + esc(key) + "\"><td class=\"num\">" +
              std::to_string(++n) + "</td><td>" + esc(field(v, "check_id")) + "</td><td>" +
              esc(field(v, "severity")) + "</td><td>" + esc(field(v, "entity_id")) + "</td><td>" +
              esc(field(v, "message"));
      if (v.contains("recommended_action"))
        out_ += "<br><span class=\"muted\">→ " + esc(field(v, "recommended_action")) + "</span>";
      out_ += "<br><code class=\"muted\">" + esc(key) + "</code></td><td>" + esc(status) +
              "</td></tr>\n";
      // The drawing is a table row of its own and must follow directly after its finding's row,
      // which the style joins to it.
      if (auto s = pack_.snippets.find(key); s != pack_.snippets.end()) snippet(s->second);
    }
    out_ += "</tbody>\n</table>\n";
    if (pack_.snippets_left_out > 0)
      out_ += "<p class=\"muted\">Drawings of " + std::to_string(pack_.snippets_left_out) +
              " more findings were left out to keep the pack small.</p>\n";
    out_ += "</section>\n";
  }

  void snippet(const PackSnippet& s) {
    // at throws if the index is outside the pack's sheets. The same index names the definition
    // made in sheets, so the order of pack_.sheets must not change during rendering.
    const PackSheet& sheet = pack_.sheets.at(s.sheet);
    std::string refs;
    for (const std::string& r : s.references) refs += (refs.empty() ? "" : ", ") + r;
    const std::string where =
        sheet.file + (sheet.instance.empty() ? "" : " (sheet " + sheet.instance + ")");
    out_ += "<tr class=\"drawing\"><td></td><td colspan=\"5\"><figure>";
    // The viewBox is in the sheet's own coordinates and acts as the crop: the use element brings
    // in the whole sheet, and only the window given by x, y, width and height is visible.
    out_ += "<svg class=\"snippet\" xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"" + mm(s.x) +
            " " + mm(s.y) + " " + mm(s.width) + " " + mm(s.height) + "\" role=\"img\" " +
            "aria-label=\"" + esc(refs + " on " + where) + "\"><use href=\"#sheet-" +
            std::to_string(s.sheet) + "\"/>";
    // Marks are drawn after the sheet, because SVG paints later elements on top. Their centres and
    // radius are in sheet units, so they scale with the drawing.
    for (const auto& [x, y] : s.marks)
      out_ += "<circle class=\"lit\" cx=\"" + mm(x) + "\" cy=\"" + mm(y) + "\" r=\"8\"/>";
    // References R1 and R2 on main.sch with U3 elsewhere give the caption "R1, R2 on main.sch; U3
    // on another sheet". With nothing elsewhere, the text stays empty and adds no separator.
    std::string others;
    for (const std::string& r : s.elsewhere) others += (others.empty() ? "" : ", ") + r;
    if (!others.empty()) others = "; " + others + " on another sheet";
    out_ += "</svg><figcaption>" + esc(refs) + " on " + esc(where) + esc(others) +
            "</figcaption></figure></td></tr>\n";
  }

  // Lists the waivers of the whole project, used or not. The last column tells them apart by
  // looking up each id among those the gate applied to this run.
  void waivers() {
    out_ += "<section id=\"waivers\">\n<h2>Waivers</h2>\n";
    if (pack_.waivers.empty()) {
      out_ += "<p>The project has no waivers.</p>\n</section>\n";
      return;
    }
    std::set<std::string> used;
    for (const auto& [key, id] : applied()) used.insert(id);
    out_ +=
        "<table>\n<thead><tr><th>Waiver</th><th>Check</th><th>Entity</th><th>Scope</th>"
        "<th>State</th><th>Approved by</th><th>Created</th><th>Expires</th>"
        "<th>Rationale</th><th>Applied to this run</th></tr></thead>\n<tbody>\n";
    for (const Json& w : pack_.waivers) {
      const std::string id = field(w, "waiver_id");
      out_ += "<tr><td>" + esc(id) + "</td><td>" + esc(field(w, "check_id")) + "</td><td>" +
              esc(field(w, "entity")) + "</td><td>" + esc(field(w, "scope")) + "</td><td>" +
              esc(field(w, "state")) + "</td><td>" + esc(field(w, "approved_by")) + "</td><td>" +
              esc(field(w, "created_at")) + "</td><td>" + esc(field(w, "expires_at")) +
              "</td><td>" + esc(field(w, "rationale")) + "</td><td>" +
              (used.count(id) ? "yes" : "no") + "</td></tr>\n";
    }
    out_ += "</tbody>\n</table>\n</section>\n";
  }

  void signoffs() {
    out_ += "<section id=\"signoff\">\n<h2>Sign-off chain</h2>\n";
    // This is the state held in the gate record, shown even when the list of sign-offs below it is
    // empty.
    if (pack_.gate)
      out_ += "<p>Approval state now: <strong>" + esc(field(*pack_.gate, "approval_state")) +
              "</strong></p>\n";
    if (pack_.signoffs.empty()) {
      out_ += "<p>No sign-off was recorded for this run.</p>\n</section>\n";
      return;
    }
    out_ +=
        "<table>\n<thead><tr><th>When</th><th>Reviewer</th><th>Decision</th><th>State</th>"
        "<th>Rationale</th><th>Record</th></tr></thead>\n<tbody>\n";
    for (const Json& s : pack_.signoffs)
      out_ += "<tr><td>" + esc(field(s, "timestamp")) + "</td><td>" + esc(field(s, "reviewer")) +
              "</td><td>" + esc(field(s, "decision")) + "</td><td>" + esc(field(s, "state")) +
              "</td><td>" + esc(field(s, "rationale")) + "</td><td>" + esc(field(s, "signoff_id")) +
              "</td></tr>\n";
    out_ += "</tbody>\n</table>\n</section>\n";
  }

  // Puts the hash recorded at the run beside the state of the file today. That comparison arrives
  // ready in inputs_now, matched by input name; no file is read here.
  void inputs() {
    out_ +=
        "<section id=\"inputs\">\n<h2>Inputs</h2>\n<table>\n<thead><tr><th>Input</th>"
        "<th>Path</th><th>SHA-256 at the run</th><th>The file now</th></tr></thead>\n<tbody>\n";
    const Json in = run_.value("inputs", Json::object());
    for (auto it = in.begin(); it != in.end(); ++it) {
      // The dash stays for an input that inputs_now does not list and for UNKNOWN. The text holds
      // markup from the fixed strings below, so it is written without esc, which would show the
      // tags as text.
      std::string now = "—";
      if (auto n = pack_.inputs_now.find(it.key()); n != pack_.inputs_now.end()) {
        switch (n->second) {
          case InputNow::UNCHANGED:
            now = "<span class=\"ok\">unchanged</span>";
            break;
          case InputNow::CHANGED:
            now = "<span class=\"bad\">changed since the run</span>";
            break;
          case InputNow::MISSING:
            now = "<span class=\"bad\">missing</span>";
            break;
          case InputNow::UNKNOWN:
            break;
        }
      }
      out_ += "<tr><td>" + esc(it.key()) + "</td><td><code>" + esc(field(it.value(), "path")) +
              "</code></td><td class=\"hash\">" + esc(field(it.value(), "sha256")) + "</td><td>" +
              now + "</td></tr>\n";
    }
    const Json& scoring = run_["scoring"];
    out_ += "</tbody>\n</table>\n<p class=\"muted\">Score model " +
            esc(field(scoring, "score_model_version")) + ", rule set " +
            esc(field(scoring, "rule_set_version")) + ", weights " +
            esc(field(scoring, "weights_hash")) + ".</p>\n</section>\n";
  }

  void audit() {
    out_ += "<section id=\"audit\" class=\"trace\">\n<h2>Audit trace</h2>\n";
    // A missing audit record and one without a trace both end as an empty array. Reaching the code
    // after the check below therefore implies that pack_.audit is set, which the later dereference
    // relies on.
    const Json steps = pack_.audit ? pack_.audit->value("trace", Json::array()) : Json::array();
    if (steps.empty()) {
      out_ += "<p>No audit trace was kept for this run.</p>\n</section>\n";
      return;
    }
    out_ += "<p class=\"muted\">Written " + esc(field(*pack_.audit, "timestamp")) + ".</p>\n<ol>\n";
    for (const Json& step : steps) {
      out_ += "<li><strong>" + esc(field(step, "step")) +
              "</strong>: " + esc(field(step, "description")) +
              (step.value("applied", false) ? " <em>[applied]</em>" : "");
      // The indent of 1 spreads the state over several lines, which the pre element keeps.
      if (step.contains("output_state"))
        out_ += "<pre>" + esc(step["output_state"].dump(1)) + "</pre>";
      out_ += "</li>\n";
    }
    out_ += "</ol>\n</section>\n";
  }

  // Unlike waivers or sign-offs, an empty list leaves out the whole section with its heading.
  void comments() {
    if (pack_.comments.empty()) return;
    out_ += "<section id=\"comments\">\n<h2>Comments</h2>\n<ul>\n";
    for (const Json& c : pack_.comments)
      out_ += "<li><strong>" + esc(field(c, "author")) + "</strong> on " +
              esc(field(c, "target_type")) + " " + esc(field(c, "target_id")) + ", " +
              esc(field(c, "created_at")) + ": " + esc(field(c, "body")) + "</li>\n";
    out_ += "</ul>\n</section>\n";
  }

  void coverage() {
    const Json& c = run_["coverage_disclaimer"];
    // A null or other non-object value leaves the section out.
    if (!c.is_object()) return;
    out_ += "<section id=\"coverage\">\n<h2>What this gate measures</h2>\n";
    list("Measured", c.value("measured", Json::array()));
    list("Not measured", c.value("not_measured", Json::array()));
    out_ += "</section>\n";
  }

  void list(const std::string& title, const Json& items) {
    out_ += "<h3>" + esc(title) + "</h3>\n<ul>\n";
    for (const Json& i : items) out_ += "<li>" + esc(shown(i)) + "</li>\n";
    out_ += "</ul>\n";
  }

  // Each drawn sheet once, as a definition the snippets show through <use>.
  void sheets() {
    if (pack_.sheets.empty()) return;
    out_ +=
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"0\" height=\"0\" "
        "style=\"position:absolute\" aria-hidden=\"true\"><defs>\n";
    for (std::size_t i = 0; i < pack_.sheets.size(); ++i) {
      std::string_view svg = pack_.sheets[i].svg;
      // Finds the end of the opening svg tag, past any XML prolog. If there is no svg tag, the
      // inner find gives npos, the outer search from there also fails, and the sheet is skipped.
      std::size_t open = svg.find('>', svg.find("<svg"));
      std::size_t close = svg.rfind("</svg>");
      // A skipped sheet still uses up its index, so the ids of later sheets keep matching their
      // snippets.
      if (open == std::string_view::npos || close == std::string_view::npos || close < open)
        continue;
      out_ += "<g id=\"sheet-" + std::to_string(i) + "\">";
      // Copies only what lies between the outer tags: in "<svg a><g/></svg>" open is 6 and close
      // is 11, so 4 characters from position 7 give "<g/>". The sheet's own svg tag is dropped,
      // leaving the crop to each snippet's viewBox.
      out_ += svg.substr(open + 1, close - open - 1);
      out_ += "</g>\n";
    }
    out_ += "</defs></svg>\n";
  }

  const ReviewPack& pack_;
  const Json& run_;
  std::string out_;
};

}  // namespace

std::string render_review_pack(const ReviewPack& pack) { return Writer(pack).write(); }

}  // namespace murdal::reporters
