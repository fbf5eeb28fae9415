// `murdal waiver list|add|show|revoke`: waivers through the same waiver
// service as the HTTP interface. `add` also sets the scope, expiry and
// baseline, which the HTTP form leaves at their defaults.
#include <iostream>
#include <memory>

#include "cli/commands.hpp"
#include "cli/output.hpp"
#include "services/waiver_service.hpp"

namespace murdal::cli {
namespace {

// Lists, creates, shows and revokes waivers, with one WaiverService call per command. The
// subcommands created in add_waiver_command write into one shared Options, which also keeps their
// CLI::App pointers; run tests these after parsing to pick the call. Texts that may be left out
// pass through given, so the service receives nullopt and not an empty string. One waiver is
// printed by show, a list by its own branch.
struct Options {
  std::string project_root = ".";
  std::string format = "console";
  std::string waiver_id, check_id, entity, approved_by, rationale, expires_at, baseline;
  std::string scope = "entity";
  std::string revoked_by, reason;
  CLI::App* list = nullptr;
  CLI::App* add = nullptr;
  CLI::App* show = nullptr;
  CLI::App* revoke = nullptr;
};

// Makes an option left out and one given as empty text look the same to the service.
std::optional<std::string> given(const std::string& text) {
  if (text.empty()) return std::nullopt;
  return text;
}

void print_waiver(const Json& w) {
  std::cout << cell(w["waiver_id"]) << "  " << cell(w["state"]) << "  " << cell(w["check_id"]);
  // A null entity is skipped, so such a waiver shows its check id alone.
  if (!w["entity"].is_null()) std::cout << " " << cell(w["entity"]);
  std::cout << "  approved by " << cell(w["approved_by"]) << " at " << cell(w["created_at"]);
  if (w.contains("scope")) std::cout << "  scope " << cell(w["scope"]);
  // Scope, expiry and rationale are tested with contains because operator[] on a const Json needs
  // an existing key. An expiry can also be present but null, and then prints nothing.
  if (w.contains("expires_at") && !w["expires_at"].is_null())
    std::cout << "  expires " << cell(w["expires_at"]);
  std::cout << "\n";
  if (w.contains("rationale")) std::cout << "  " << cell(w["rationale"]) << "\n";
  std::cout << std::flush;
}

void show(const Options& o, const Json& w) {
  if (o.format == "json") {
    print_json(w);
  } else {
    print_waiver(w);
  }
}

int run(const Options& o) {
  services::WaiverService service(existing_project_root(o.project_root));
  if (o.list->parsed()) {
    // Without --baseline the filter is nullopt; with it, the service gets the baseline's id.
    Json waivers = service.list_waivers(given(o.baseline));
    if (o.format == "json") {
      Json body = Json::object();
      body["waivers"] = waivers;
      print_json(body);
    } else if (waivers.empty()) {
      std::cout << "No active waivers.\n";
    } else {
      for (const Json& w : waivers) print_waiver(w);
    }
    return 0;
  }
  if (o.add->parsed()) {
    // entity, expires_at and baseline may be nullopt here, but scope goes through as plain text,
    // since its default "entity" is never empty.
    show(o, service.create_waiver(o.check_id, given(o.entity), o.approved_by, o.rationale,
                                  given(o.expires_at), o.scope, given(o.baseline)));
    return 0;
  }
  if (o.show->parsed()) {
    std::optional<Json> w = service.get_waiver(o.waiver_id);
    // Thrown before show, which needs a real waiver to dereference.
    if (!w) throw Error("Waiver not found: " + o.waiver_id);
    show(o, *w);
    return 0;
  }
  // Whatever was not list, add or show ends here. A new subcommand must be tested above, or it
  // would revoke a waiver.
  show(o, service.revoke_waiver(o.waiver_id, o.revoked_by, o.reason));
  return 0;
}

}  // namespace

Runner add_waiver_command(CLI::App& app) {
  auto o = std::make_shared<Options>();
  CLI::App* cmd = app.add_subcommand("waiver", "Waivers: findings accepted knowingly");
  cmd->require_subcommand(1);

  o->list = cmd->add_subcommand("list", "List the active waivers (expired ones are marked)");
  o->list->add_option("--baseline", o->baseline, "Only waivers that apply to this baseline");

  o->add = cmd->add_subcommand("add", "Waive a finding");
  o->add->add_option("--check-id", o->check_id, "Check id, e.g. COVERAGE_GAP")->required();
  o->add->add_option("--entity", o->entity, "Entity id (leave out: every entity of the check)");
  o->add->add_option("--approved-by", o->approved_by, "Who approves the waiver")->required();
  o->add->add_option("--rationale", o->rationale, "Why the finding is acceptable")->required();
  o->add->add_option("--expires-at", o->expires_at, "ISO 8601 date or date-time");
  // The check limits what a user can type; when the option is absent, the default from Options
  // stands.
  o->add->add_option("--scope", o->scope, "entity (default), project or baseline")
      ->check(CLI::IsMember({"entity", "project", "baseline"}));
  // Writes the same field as the --baseline of list, where it is a filter. The two cannot clash,
  // since only one subcommand is parsed.
  o->add->add_option("--baseline", o->baseline, "The baseline a baseline-scoped waiver is tied to");

  o->show = cmd->add_subcommand("show", "Show one waiver");
  o->show->add_option("WAIVER_ID", o->waiver_id, "Waiver id")->required();

  o->revoke = cmd->add_subcommand("revoke", "Withdraw a waiver (it stays on disk as revoked)");
  o->revoke->add_option("WAIVER_ID", o->waiver_id, "Waiver id")->required();
  o->revoke->add_option("--revoked-by", o->revoked_by, "Who withdraws it")->required();
  o->revoke->add_option("--reason", o->reason, "Appended to the rationale");

  // Runs after the WAIVER_ID positionals are added, so the id is the first word and the folder the
  // second: `waiver show W3 board` looks up W3 in folder board.
  for (CLI::App* sub : {o->list, o->add, o->show, o->revoke}) {
    add_project_root(sub, o->project_root);
    add_format_option(sub, o->format);
  }
  return [o] { return run(*o); };
}

}  // namespace murdal::cli
