/*
 * Turns requests to the /gate endpoints into service calls, and the results or failures of those
 * calls into HTTP replies. A handler reads its values from the query, the path or a JSON body and
 * refuses bad ones with an HttpError. It then runs the service call inside guarded, which
 * translates exceptions through the route's table of OnFailure entries. Handlers keep no service
 * object between requests; the project folder named in the request is what ties one call to the
 * next. build_routes joins each handler to its method, path and description, in an order that
 * matters where one path pattern could swallow another, and gate_routes holds the finished table.
 */
#include "http/routes.hpp"

#include <span>
#include <system_error>

#include "http/app.hpp"
#include "http/models.hpp"
#include "platform/logging.hpp"
#include "services/activity_service.hpp"
#include "services/comment_service.hpp"
#include "services/history_service.hpp"
#include "services/project_status.hpp"
#include "services/report_service.hpp"
#include "services/review_service.hpp"
#include "services/schematic_service.hpp"
#include "services/service.hpp"
#include "services/signoff_service.hpp"
#include "services/source_service.hpp"
#include "services/trace_service.hpp"
#include "services/waiver_service.hpp"

namespace murdal::http {
namespace {

using services::ActivityService;
using services::CommentService;
using services::CommentServiceError;
using services::GateCheckError;
using services::GateCheckOptions;
using services::GateCheckStage;
using services::HistoryService;
using services::InvalidArgumentError;
using services::NotFoundError;
using services::run_gate_check;
using services::SignoffService;
using services::SignoffStateError;
using services::WaiverService;

namespace fs = std::filesystem;

// The logger is fetched the first time a failure is logged and then kept, so nothing is asked of
// the logging module while static objects are being set up.
spdlog::logger& log() {
  static const auto logger = logging::get("src.api.routes");
  return *logger;
}

// The reply for a JSON result. Handlers that send ready-made text fill the reply's text member
// instead.
ApiReply ok(Json body) { return {200, std::move(body)}; }

Json object_with(const char* key, Json value) {
  Json o = Json::object();
  o[key] = std::move(value);
  return o;
}

// Path parameters become file names; one holding a separator or ".." could
// reach outside its folder, so it names nothing.
bool names_nothing(const std::string& id) {
  // The length 3 is needed: without it the literal would end at its NUL, and that character would
  // no longer be searched for. The second test refuses ".." wherever it stands, so "a..b" is
  // refused and "run.1" passes. An empty id passes as well, which get_source relies on when no run
  // is asked for.
  return id.find_first_of(std::string("/\\\0", 3)) != std::string::npos ||
         id.find("..") != std::string::npos;
}

template <typename Model>
Model body_of(const ApiRequest& req) {
  // Handlers call this before guarded, so what the parser or the model throws does not go through
  // the route's failure table.
  return Model::from_json(parse_request_body(req.body));
}

// The one call into the gate-check service.
Json run_check(const fs::path& root, const CheckRequest& r) {
  // Starts from the service's defaults and takes over the request's choices. confine_inputs is set
  // to a fixed value below and not read from the request, so no caller can switch it off.
  GateCheckOptions options;
  options.compare_latest = r.compare_latest;
  options.strict_no_waiver = r.strict_no_waiver;
  options.strict_version = r.strict_version;
  options.trace_detail = r.trace_detail;
  // A request may come from any page the user opens: its project names no
  // file outside its folder.
  options.confine_inputs = true;
  return run_gate_check(root, options);
}

// --- how each route answers a failure of its service call ---

// The first entry whose test the error passes is logged (unless log_prefix is
// null) and answered with status and detail_prefix + the error's message.
struct OnFailure {
  // A plain function pointer, which lets the tables be constexpr arrays; is<E>, any and
  // missing_project_root all have this shape.
  bool (*applies)(const std::exception&);
  int status;
  // Must not be null, because answer_to joins it to a std::string. An entry without a prefix uses
  // "".
  const char* detail_prefix;
  const char* log_prefix;
  // Read only when log_prefix is set. Entries for refusals that come from the caller's input can
  // lower it to warn.
  spdlog::level::level_enum level = spdlog::level::err;
};

// The cast also succeeds for classes derived from E, so in a table a derived class has to stand
// before its base or its own entry is never reached.
template <typename E>
bool is(const std::exception& e) {
  return dynamic_cast<const E*>(&e) != nullptr;
}

// Accepts whatever it is given and therefore closes each table; an entry placed after it would
// have no effect.
bool any(const std::exception&) { return true; }

// The service checks that the project folder exists; it answers as the shared
// validation does.
bool missing_project_root(const std::exception& e) {
  // True only for a GateCheckError raised at the PROJECT_ROOT stage. Errors from other stages fall
  // through to the next entry of kCheckFailures.
  const auto* failure = dynamic_cast<const GateCheckError*>(&e);
  return failure && failure->stage() == GateCheckStage::PROJECT_ROOT;
}

// Returns the error instead of throwing it, which leaves the throw to guarded. The log and the
// client get different prefixes for the same message: if project_status throws "disk full", the
// log reads "Project status error: disk full" and the client gets 500 with "Error reading project:
// disk full".
HttpError answer_to(std::span<const OnFailure> failures, const std::exception& e) {
  // The first match decides, so the order of a table is part of its meaning.
  for (const OnFailure& f : failures) {
    if (!f.applies(e)) continue;
    if (f.log_prefix) log().log(f.level, std::string(f.log_prefix) + e.what());
    return HttpError(f.status, f.detail_prefix + std::string(e.what()));
  }
  // Reached only with a table that has no closing entry that accepts everything. Nothing is logged
  // on this way out.
  return HttpError(500, std::string("Internal error: ") + e.what());
}

// Runs a route's service call; what it raises leaves as the table's answer.
template <typename Work>
auto guarded(std::span<const OnFailure> failures, Work&& work) -> decltype(work()) {
  // The result type is that of the work, so a handler can return a finished ApiReply from it, or
  // an optional that it examines afterwards. Every std::exception is rewritten by the table, which
  // is why handlers throw their own HttpError outside the work and use service errors such as
  // NotFoundError inside it.
  try {
    return work();
  } catch (const std::exception& e) {
    throw answer_to(failures, e);
  }
}

// A project folder's text; the system calls would stop at a NUL in it and
// name another file.
const std::string& required(const std::string& text, const std::string& param_name) {
  // Returns the very text it was given. A caller that passes a temporary, such as the result of
  // query_value, must copy the returned value in the same statement, because a reference to it
  // would dangle.
  if (text.empty()) throw HttpError(400, param_name + " is required");
  if (text.find('\0') != std::string::npos)
    throw HttpError(400, param_name + " holds a NUL character");
  return text;
}

// The shared project-folder check: 400 "<param_name> is required" for an
// empty text, 404 "Project root does not exist: <text>" when nothing is there.
fs::path _validate_project_root(const std::string& project_root,
                                const std::string& param_name = "project_root") {
  // Must run outside guarded so that its 400 and 404 reach the client unchanged. Handlers with a
  // JSON body pass the body's project_root, the others the one from the query.
  fs::path path(required(project_root, param_name));
  // With an error code exists() does not throw; a path that can't be examined counts as missing
  // and is answered with 404.
  std::error_code ec;
  if (!fs::exists(path, ec)) throw HttpError(404, "Project root does not exist: " + project_root);
  return path;
}

// An optional count in the query: `fallback` when absent, 400 unless a whole
// number from 1 to `most`.
std::size_t count_param(const ApiRequest& req, const char* name, std::size_t fallback,
                        std::size_t most) {
  const std::string text = req.query_value(name);
  // The fallback is returned without being compared with the limit, so callers must pass one that
  // lies in range.
  if (text.empty()) return fallback;
  std::size_t n = 0;
  // At most nine digits, that is 999999999, fit into an unsigned long even where it has 32 bits,
  // so stoul can't overflow. A sign, a space or a decimal point fails the digit test.
  const bool digits = text.size() <= 9 && text.find_first_not_of("0123456789") == std::string::npos;
  if (digits) n = std::stoul(text);
  // With a limit of 1000, "250" gives 250, while "0", "1001" and "ten" are refused. The message
  // repeats the text as it was sent, since n stays 0 when the text isn't a number.
  if (!digits || n < 1 || n > most)
    throw HttpError(400, std::string(name) + " must be a whole number from 1 to " +
                             std::to_string(most) + ", got '" + text + "'");
  return n;
}

// --- gate check ---

// "true" or "1"; anything else, or nothing, is false.
bool flag(const ApiRequest& req, std::string_view name) {
  // The comparison is exact, so "TRUE" and "yes" count as false.
  const std::string value = req.query_value(name);
  return value == "true" || value == "1";
}

// Reads no project folder and calls no service, so the answer doesn't depend on the state of a
// project.
ApiReply health(const ApiRequest&) {
  Json body = Json::object();
  body["status"] = "ok";
  body["version"] = APP_VERSION;
  return ok(std::move(body));
}

// missing_project_root must come first: the error it looks for is itself a GateCheckError, and the
// second entry would turn its 404 into a 500.
constexpr OnFailure kCheckFailures[] = {
    {missing_project_root, 404, "", nullptr},
    {is<GateCheckError>, 500, "", "Gate check error: "},
    {any, 500, "Internal error: ", "Unexpected error in gate_check: "},
};

// Starts a check and answers with its result. The folder text is only tested for being empty or
// holding a NUL; whether the folder exists is left to the service, so that test isn't made twice.
ApiReply gate_check(const ApiRequest& req) {
  const CheckRequest r = body_of<CheckRequest>(req);
  // The service checks that the folder exists (404 through the table above).
  const fs::path root(required(r.project_root, "project_root"));
  const bool summary = flag(req, "summary");
  return guarded(kCheckFailures, [&] {
    // summary isn't handed to the check. It only selects how the finished result is written, so
    // the run itself is the same either way. Both steps sit inside guarded, so a failure while
    // shaping the answer also goes through the table.
    const Json result = run_check(root, r);
    return ok(summary ? check_summary_response(result) : check_response(result));
  });
}

// --- history ---

constexpr OnFailure kProjectFailures[] = {
    {any, 500, "Error reading project: ", "Project status error: "},
};

// Reads the folder's status without starting a check. The folder test comes before the service
// call, so a missing folder is a 404 and not the table's 500.
ApiReply get_project(const ApiRequest& req) {
  const fs::path root = _validate_project_root(req.query_value("project_root"));
  return guarded(kProjectFailures, [&] { return ok(services::project_status(root)); });
}

constexpr OnFailure kHistoryFailures[] = {
    {any, 500, "Error reading history: ", "History retrieval error: "},
};

ApiReply get_history(const ApiRequest& req) {
  const fs::path root = _validate_project_root(req.query_value("project_root"));
  return guarded(kHistoryFailures, [&] {
    // The body stays empty and the service's result goes out as ready text, so this handler does
    // not build a Json value from the whole history.
    return ApiReply{200, {}, HistoryService(root).get_run_history_text()};
  });
}

constexpr OnFailure kRunFailures[] = {
    {any, 500, "Error reading run artifact: ", "Run artifact retrieval error: "},
};

// Exactly as stored, unless the interface asks for each finding's location too.
ApiReply get_run(const ApiRequest& req) {
  const fs::path root = _validate_project_root(req.query_value("project_root"));
  // Path values are held in the order of the placeholders in the route's pattern, and {run_id} is
  // the only one here. at() throws if the route was registered without a placeholder.
  const std::string& run_id = req.path_params.at(0);
  const bool with_locations = flag(req, "locations");
  // Only the exact text "false" drops the violations; a missing value or "0" keeps them.
  const bool without_violations = req.query_value("violations") == "false";
  std::optional<Json> artifact = guarded(kRunFailures, [&]() -> std::optional<Json> {
    // An id that can't be a file name gives the same empty result as an unknown run, so both end
    // in the same 404 below.
    if (names_nothing(run_id)) return std::nullopt;
    HistoryService history(root);
    // Tested first, so violations=false wins when locations=true is sent as well: there are then
    // no violations that could carry a location.
    if (without_violations) return history.get_run_without_violations(run_id);
    return with_locations ? history.get_run_with_locations(run_id) : history.get_run(run_id);
  });
  // Thrown after guarded has returned; the table's last entry would otherwise be able to answer it
  // as a read error with status 500.
  if (!artifact) throw HttpError(404, "Run not found: " + run_id);
  return ok(std::move(*artifact));
}

constexpr OnFailure kReportFailures[] = {
    {is<NotFoundError>, 404, "", nullptr},
    {any, 500, "Error making the review pack: ", "Review pack error: "},
};

// Answers with an HTML document instead of JSON, offered as a download.
ApiReply get_review_pack(const ApiRequest& req) {
  const fs::path root = _validate_project_root(req.query_value("project_root"));
  std::string run_id = req.query_value("run_id");
  // The word "latest" goes to the service and also into the file name. Without a run_id the
  // download is therefore called review-pack-latest.html, not after the run that was found.
  if (run_id.empty()) run_id = "latest";
  // Done before the id reaches the service or the file name in the header below.
  if (names_nothing(run_id)) throw HttpError(404, "Run not found: " + run_id);
  ApiReply reply;
  // The document is made in full before the reply takes shared ownership of it, so a failure
  // leaves as an error and never as half a page.
  reply.text = std::make_shared<const std::string>(
      guarded(kReportFailures, [&] { return services::review_pack_html(root, run_id); }));
  reply.content_type = "text/html; charset=utf-8";
  // A document to keep, saved under its run's name and shown with nothing it could load
  // from elsewhere.
  reply.headers = {
      {"Content-Disposition", "attachment; filename=\"review-pack-" + run_id + ".html\""},
      {"Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'; img-src data:"}};
  return reply;
}

// An optional offset in the query: 0 when absent, 400 unless a whole number.
std::size_t offset_param(const ApiRequest& req) {
  // Unlike count_param this accepts 0, the start of the list, and sets no upper limit of its own.
  const std::string text = req.query_value("offset");
  if (text.empty()) return 0;
  // The limit of nine digits keeps stoul below within range on each platform.
  if (text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
    throw HttpError(400, "offset must be a whole number, got '" + text + "'");
  return std::stoul(text);
}

// The largest page a request may ask for. The route's description in build_routes repeats the
// number in words and has to follow a change here.
constexpr std::size_t kMaxFindingsPage = 1000;

// Checks offset, limit and order before the run is looked up, so a malformed query gets 400 even
// when the run doesn't exist.
ApiReply get_findings_page(const ApiRequest& req) {
  const fs::path root = _validate_project_root(req.query_value("project_root"));
  const std::string& run_id = req.path_params.at(0);
  const std::size_t offset = offset_param(req);
  const std::size_t limit = count_param(req, "limit", 100, kMaxFindingsPage);
  const std::string order = req.query_value("order");
  // An empty order means the same as "stored"; the service is told only whether the order is by
  // severity.
  if (!order.empty() && order != "stored" && order != "severity")
    throw HttpError(400, "order must be stored or severity, got '" + order + "'");
  std::optional<Json> page = guarded(kRunFailures, [&]() -> std::optional<Json> {
    if (names_nothing(run_id)) return std::nullopt;
    return HistoryService(root).get_findings_page(run_id, offset, limit, order == "severity");
  });
  if (!page) throw HttpError(404, "Run not found: " + run_id);
  return ok(std::move(*page));
}

// Shared by the handler for one verdict and the one for the whole list.
constexpr OnFailure kGateVerdictFailures[] = {
    {any, 500, "Error reading gate verdict: ", "Gate verdict retrieval error: "},
};

// An empty result means that the run has no verdict to show. The 404 therefore speaks of the
// verdict, even when the id itself was unusable.
ApiReply get_gate_verdict(const ApiRequest& req) {
  const fs::path root = _validate_project_root(req.query_value("project_root"));
  const std::string& run_id = req.path_params.at(0);
  std::optional<Json> verdict = guarded(kGateVerdictFailures, [&]() -> std::optional<Json> {
    if (names_nothing(run_id)) return std::nullopt;
    return HistoryService(root).get_gate_verdict(run_id);
  });
  if (!verdict) throw HttpError(404, "Gate verdict not found: " + run_id);
  return ok(std::move(*verdict));
}

ApiReply get_gate_verdicts(const ApiRequest& req) {
  const fs::path root = _validate_project_root(req.query_value("project_root"));
  return guarded(kGateVerdictFailures, [&] {
    // The list is wrapped under the key that build_routes gives to list_object, so the two strings
    // must stay the same.
    return ok(object_with("verdicts", HistoryService(root).get_gate_verdicts()));
  });
}

// There is no entry for a missing record: the handler asks for the whole list, so only the folder
// test before it can answer 404.
constexpr OnFailure kBaselinesFailures[] = {
    {any, 500, "Error reading baselines: ", "Baselines retrieval error: "},
};

ApiReply get_baselines(const ApiRequest& req) {
  const fs::path root = _validate_project_root(req.query_value("project_root"));
  return guarded(kBaselinesFailures, [&] {
    return ok(object_with("baselines", HistoryService(root).get_baselines()));
  });
}

// Here an InvalidArgumentError is answered with 404, while kActivityFailures gives 400 for the
// same class. The status belongs to the route and not to the exception.
constexpr OnFailure kDiffFailures[] = {
    {is<InvalidArgumentError>, 404, "", "Diff validation error: "},
    {any, 500, "Error computing diff: ", "Diff computation error: "},
};

// With lists=new the resolved and persistent lists are left empty (their
// counts stay): which findings are new is all the findings table asks, and
// on a big run the other two lists are most of the answer.
ApiReply compute_diff(const ApiRequest& req) {
  // The project and the two runs come from the body, but the lists switch comes from the query.
  const DiffRequest r = body_of<DiffRequest>(req);
  const fs::path root = _validate_project_root(r.project_root);
  const bool new_only = req.query_value("lists") == "new";
  return guarded(kDiffFailures, [&] {
    // The diff is computed in full and shaped first, so the counts are settled before two of its
    // lists are emptied.
    Json answer = services::diff_response(HistoryService(root).compute_diff(r.run_id, r.baseline));
    if (new_only) {
      // Set to an empty array instead of being removed, so that a client finds the same keys with
      // and without lists=new.
      answer["resolved_findings"] = Json::array();
      answer["persistent_findings"] = Json::array();
    }
    return ok(std::move(answer));
  });
}

constexpr OnFailure kActivityFailures[] = {
    {is<InvalidArgumentError>, 400, "", nullptr},
    {any, 500, "Error reading activity: ", "Activity retrieval error: "},
};

// The limit is checked here, but kind goes to the service as it was sent. An InvalidArgumentError
// from there becomes a 400 through the table.
ApiReply get_activity(const ApiRequest& req) {
  const fs::path root = _validate_project_root(req.query_value("project_root"));
  // The default and the maximum belong to the service. The route's description states them as
  // numbers, so a change there needs a change in that text.
  const std::size_t limit =
      count_param(req, "limit", ActivityService::DEFAULT_LIMIT, ActivityService::MAX_LIMIT);
  return guarded(kActivityFailures,
                 [&] { return ok(ActivityService(root).recent(limit, req.query_value("kind"))); });
}

// --- the records behind a finding ---

constexpr OnFailure kSourceFailures[] = {
    {is<NotFoundError>, 404, "", nullptr},
    {is<InvalidArgumentError>, 400, "", nullptr},
    {any, 500, "Error reading sources: ", "Source retrieval error: "},
};

ApiReply get_source(const ApiRequest& req) {
  const fs::path root = _validate_project_root(req.query_value("project_root"));
  // Filled by position: reference, fmea_id, run_id. Values that weren't sent are empty, and which
  // combinations are acceptable is for the service to say.
  services::SourceQuery query{req.query_value("reference"), req.query_value("fmea_id"),
                              req.query_value("run_id")};
  // An empty run_id passes this test and stands for a request that names no run.
  if (names_nothing(query.run_id)) throw HttpError(404, "Run not found: " + query.run_id);
  return guarded(kSourceFailures,
                 [&] { return ok(services::SourceService(root).get_source(query)); });
}

constexpr OnFailure kTraceFailures[] = {
    {is<NotFoundError>, 404, "", nullptr},
    {is<InvalidArgumentError>, 400, "", nullptr},
    {any, 500, "Error reading the component's trace: ", "Component trace error: "},
};

ApiReply get_component_trace(const ApiRequest& req) {
  const fs::path root = _validate_project_root(req.query_value("project_root"));
  // Copied on purpose: required() returns a reference into the temporary made by query_value,
  // which is gone after this statement.
  const std::string reference = required(req.query_value("reference"), "reference");
  // Looks back over 200 runs unless told otherwise and refuses more than 5000, so one request
  // can't ask for an unlimited stretch of history.
  const std::size_t runs = count_param(req, "runs", 200, 5000);
  return guarded(kTraceFailures,
                 [&] { return ok(services::TraceService(root).component_trace(reference, runs)); });
}

// --- revision review ---

constexpr OnFailure kReviewFailures[] = {
    {is<services::ReviewInputError>, 400, "", "Review input error: ", spdlog::level::warn},
    {any, 500, "Error running review: ", "Review error: "},
};

// Compares two revisions by the four files named in the body. The paths are handed on as texts,
// and root is passed beside them for the service to place them.
ApiReply review_files(const ApiRequest& req) {
  const ReviewFilesRequest r = body_of<ReviewFilesRequest>(req);
  const fs::path root = _validate_project_root(r.project_root);
  // These four calls are made only for their checks and their results are dropped. They run in a
  // fixed order, so when several paths are missing, the message names the first: old_bom, then
  // new_bom, old_fmea and new_fmea.
  required(r.old_bom, "old_bom");
  required(r.new_bom, "new_bom");
  required(r.old_fmea, "old_fmea");
  required(r.new_fmea, "new_fmea");
  return guarded(kReviewFailures, [&] {
    // The shipped change rules only: a request names no rule file to read.
    return ok(services::review_in_project(
        root, {r.old_bom, r.new_bom, r.old_fmea, r.new_fmea, std::nullopt}));
  });
}

// --- sign-offs and waivers ---

constexpr OnFailure kCreateSignoffFailures[] = {
    {is<NotFoundError>, 404, "", "Signoff validation error: "},
    {is<SignoffStateError>, 409, "", "Signoff state error: "},
    {is<InvalidArgumentError>, 400, "", "Signoff validation error: "},
    {any, 500, "Error creating signoff: ", "Signoff creation error: "},
};

// Records a decision without moving the run's state; transition_signoff is the route that moves
// it.
ApiReply create_signoff(const ApiRequest& req) {
  const SignoffRequest r = body_of<SignoffRequest>(req);
  // Tested before the folder, so a body without a run gets 400 even when its project doesn't exist
  // either.
  if (r.run_id.empty() || r.decision.empty())
    throw HttpError(400, "run_id and decision are required");
  const fs::path root = _validate_project_root(r.project_root);
  return guarded(kCreateSignoffFailures, [&] {
    // The same service object makes the lock test and then the record. The test has to come first:
    // its exception leaves the work before create_signoff is called, and a SignoffStateError
    // becomes a 409.
    SignoffService service(root);
    // A recorded decision leaves the run pending; a locked run stays locked.
    service.require_not_locked(r.run_id);
    return ok(service.create_signoff(r.run_id, r.decision, r.reviewer, r.rationale));
  });
}

// An empty text is blank too, because the search finds no other character in it. "  \n" is blank,
// " a " is not.
bool is_blank(const std::string& text) {
  return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

// Used for both transitions and locking. A refused move is logged as a warning, whereas the table
// for creating a sign-off logs a state error at the default level.
constexpr OnFailure kMoveSignoffFailures[] = {
    {is<NotFoundError>, 404, "", "Signoff validation error: "},
    {is<InvalidArgumentError>, 400, "", "Signoff validation error: "},
    {is<SignoffStateError>, 409, "", "Signoff state error: ", spdlog::level::warn},
    {any, 500, "Error moving signoff: ", "Signoff transition error: "},
};

// A move of the run's approval state; the state machine refuses what it does
// not allow (409), and a rejection says why.
ApiReply transition_signoff(const ApiRequest& req) {
  const TransitionRequest r = body_of<TransitionRequest>(req);
  const std::string& run_id = req.path_params.at(0);
  // A reviewer made only of spaces counts as missing. to_state is tested only for being empty; an
  // unknown state goes on to the service.
  if (r.to_state.empty() || is_blank(r.reviewer))
    throw HttpError(400, "to_state and reviewer are required");
  // Applies to the exact text "rejected". For the other states an empty rationale is passed on as
  // it is.
  if (r.to_state == "rejected" && is_blank(r.rationale))
    throw HttpError(400, "rationale is required to reject a run");
  const fs::path root = _validate_project_root(r.project_root);
  return guarded(kMoveSignoffFailures, [&] {
    // Thrown inside the work, so the table logs it and answers 404 with the message unchanged.
    // get_run returns an empty result instead, because its own handler writes the 404.
    if (names_nothing(run_id)) throw NotFoundError("Run not found: " + run_id);
    return ok(SignoffService(root).transition_state(run_id, r.to_state, r.reviewer, r.rationale));
  });
}

// Calls lock_approval instead of transition_state, so the target state is not taken from the body.
// The reviewer must be given; the rationale may be empty.
ApiReply lock_signoff(const ApiRequest& req) {
  const LockRequest r = body_of<LockRequest>(req);
  const std::string& run_id = req.path_params.at(0);
  if (is_blank(r.reviewer)) throw HttpError(400, "reviewer is required");
  const fs::path root = _validate_project_root(r.project_root);
  return guarded(kMoveSignoffFailures, [&] {
    if (names_nothing(run_id)) throw NotFoundError("Run not found: " + run_id);
    return ok(SignoffService(root).lock_approval(run_id, r.reviewer, r.rationale));
  });
}

// An InvalidArgumentError while reading a sign-off is a 404 here, whereas kMoveSignoffFailures
// answers the same class with 400.
constexpr OnFailure kSignoffStatusFailures[] = {
    {is<InvalidArgumentError>, 404, "", "Signoff validation error: "},
    {any, 500, "Error reading signoff: ", "Signoff retrieval error: "},
};

// Read with GET, so the project comes from the query and the run from the path.
ApiReply get_signoff_status(const ApiRequest& req) {
  const fs::path root = _validate_project_root(req.query_value("project_root"));
  const std::string& run_id = req.path_params.at(0);
  return guarded(kSignoffStatusFailures, [&] {
    if (names_nothing(run_id)) throw NotFoundError("Run not found: " + run_id);
    return ok(SignoffService(root).get_signoff_status(run_id));
  });
}

constexpr OnFailure kListWaiversFailures[] = {
    {any, 500, "Error reading waivers: ", "Waiver list error: "},
};

ApiReply list_waivers(const ApiRequest& req) {
  const fs::path root = _validate_project_root(req.query_value("project_root"));
  // Wrapped under "waivers", the key that the WaiverListResponse schema requires.
  return guarded(kListWaiversFailures,
                 [&] { return ok(object_with("waivers", WaiverService(root).list_waivers())); });
}

// Upper bound for the limit of list_all_waivers. As the route's description says, it limits the
// findings listed for a waiver and not the number of waivers.
constexpr std::size_t kMaxCoveredListed = 500;

constexpr OnFailure kAllWaiversFailures[] = {
    {is<NotFoundError>, 404, "", nullptr},
    {any, 500, "Error reading waivers: ", "Waiver list error: "},
};

// Differs from list_waivers in that it can judge the waivers against a stored run, and so needs a
// run id and a limit.
ApiReply list_all_waivers(const ApiRequest& req) {
  const fs::path root = _validate_project_root(req.query_value("project_root"));
  const std::string run_id = req.query_value("run_id");
  const std::size_t limit = count_param(req, "limit", 20, kMaxCoveredListed);
  return guarded(kAllWaiversFailures, [&] {
    // An empty id is the normal case without a run. It is turned into nullopt below, which leaves
    // the choice of run to the service.
    if (!run_id.empty() && names_nothing(run_id)) throw NotFoundError("Run not found: " + run_id);
    return ok(WaiverService(root).list_all_waivers(
        run_id.empty() ? std::nullopt : std::optional(run_id), limit));
  });
}

constexpr OnFailure kCreateWaiverFailures[] = {
    {is<InvalidArgumentError>, 400, "", "Waiver validation error: "},
    {any, 500, "Error creating waiver: ", "Waiver creation error: "},
};

// Turns the empty text that query_value returns for a missing parameter into "not given". Sending
// "scope=" therefore means the same as leaving scope out.
std::optional<std::string> given(const std::string& text) {
  return text.empty() ? std::nullopt : std::optional(text);
}

// The fields come from the query string; a body, if any, is not read. Scope,
// expiry and baseline are optional; a project or baseline waiver reaches every
// entity of its check, so it needs none.
ApiReply create_waiver(const ApiRequest& req) {
  const std::string check_id = req.query_value("check_id");
  const std::string entity = req.query_value("entity");
  const std::string approved_by = req.query_value("approved_by");
  // A request that doesn't mention a scope waives a single entity, the narrowest of the three.
  const std::string scope = given(req.query_value("scope")).value_or("entity");
  const bool needs_entity = scope == "entity";
  // The entity is demanded only for the entity scope. scope=project without an entity passes, and
  // so does an unknown scope, which the next test then refuses with a message of its own.
  if (check_id.empty() || (needs_entity && entity.empty()) || approved_by.empty())
    throw HttpError(400, "check_id, entity, and approved_by are required");
  if (scope != "entity" && scope != "project" && scope != "baseline")
    throw HttpError(400, "scope must be one of entity, project, baseline; got '" + scope + "'");
  // Comes after the tests of the fields, so an incomplete request gets its 400 before the folder
  // is looked at.
  const fs::path root = _validate_project_root(req.query_value("project_root"));
  return guarded(kCreateWaiverFailures, [&] {
    // For the entity scope the entity is known to be filled by now. For the others it is handed on
    // if sent and left out if empty. A baseline_id is used only with the baseline scope; with
    // another scope it is dropped without an error.
    return ok(WaiverService(root).create_waiver(
        check_id, needs_entity ? std::optional(entity) : given(entity), approved_by,
        req.query_value("rationale"), given(req.query_value("expires_at")), scope,
        scope == "baseline" ? given(req.query_value("baseline_id")) : std::nullopt));
  });
}

// Creating a waiver answers an InvalidArgumentError with 400; here the same class means that the
// id matched nothing that could be revoked, and the status is 404.
constexpr OnFailure kRevokeWaiverFailures[] = {
    {is<InvalidArgumentError>, 404, "", "Waiver validation error: "},
    {any, 500, "Error revoking waiver: ", "Waiver revoke error: "},
};

// Withdraws a waiver (the web interface's revoke button); 404 for an unknown id.
ApiReply revoke_waiver(const ApiRequest& req) {
  const fs::path root = _validate_project_root(req.query_value("project_root"));
  const std::string& waiver_id = req.path_params.at(0);
  // revoked_by and reason go to the service as they were sent, empty when missing. This handler
  // does not demand them.
  return guarded(kRevokeWaiverFailures, [&] {
    return ok(WaiverService(root).revoke_waiver(waiver_id, req.query_value("revoked_by"),
                                                req.query_value("reason")));
  });
}

constexpr OnFailure kListSignoffsFailures[] = {
    {any, 500, "Error listing signoffs: ", "Signoff list error: "},
};

// Returns the list for the whole project; get_signoff_status answers for one run.
ApiReply list_signoffs(const ApiRequest& req) {
  const fs::path root = _validate_project_root(req.query_value("project_root"));
  return guarded(kListSignoffsFailures,
                 [&] { return ok(object_with("signoffs", SignoffService(root).list_signoffs())); });
}

// --- comments ---

constexpr OnFailure kCreateCommentFailures[] = {
    {is<CommentServiceError>, 400, "", "Comment validation error: ", spdlog::level::warn},
    {any, 500, "Error creating comment: ", "Comment creation error: "},
};

// Makes no test of the fields beyond the project folder. What the service rejects with a
// CommentServiceError comes back as 400 and is logged as a warning.
ApiReply create_comment(const ApiRequest& req) {
  const CommentRequest r = body_of<CommentRequest>(req);
  const fs::path root = _validate_project_root(r.project_root);
  return guarded(kCreateCommentFailures, [&] {
    return ok(CommentService(root).create_comment(r.target_type, r.target_id, r.author, r.body,
                                                  r.run_id));
  });
}

constexpr OnFailure kListCommentsFailures[] = {
    {any, 500, "Error listing comments: ", "Comment list error: "},
};

ApiReply list_comments(const ApiRequest& req) {
  const fs::path root = _validate_project_root(req.query_value("project_root"));
  // The three filters are passed as plain texts, so one that wasn't sent arrives as an empty text
  // and not as nullopt.
  return guarded(kListCommentsFailures, [&] {
    return ok(
        object_with("comments", CommentService(root).list_comments(req.query_value("target_type"),
                                                                   req.query_value("target_id"),
                                                                   req.query_value("run_id"))));
  });
}

constexpr OnFailure kDeleteCommentFailures[] = {
    {any, 500, "Error deleting comment: ", "Comment delete error: "},
};

// The comment is named in the path and its project in the query. An empty result from the work
// stands for a comment that wasn't found.
ApiReply delete_comment(const ApiRequest& req) {
  const fs::path root = _validate_project_root(req.query_value("project_root"));
  const std::string& comment_id = req.path_params.at(0);
  std::optional<Json> deleted = guarded(kDeleteCommentFailures, [&]() -> std::optional<Json> {
    // Stops before the service is called, so an id with a separator is answered like an unknown
    // comment.
    if (names_nothing(comment_id)) return std::nullopt;
    return CommentService(root).delete_comment(comment_id);
  });
  if (!deleted) throw HttpError(404, "Comment not found: " + comment_id);
  return ok(std::move(*deleted));
}

// --- the schematic, drawn ---

constexpr OnFailure kSchematicFailures[] = {
    {is<services::OutsideProjectError>, 403, "", "Schematic refused: ", spdlog::level::warn},
    {is<NotFoundError>, 404, "", nullptr},
    {is<InvalidArgumentError>, 400, "", nullptr},
    {is<config::ConfigError>, 400, "Config load failed: ", nullptr},
    {any, 500, "Error drawing schematic: ", "Schematic drawing error: "},
};

// The three schematic handlers share one table. It answers 403 when the service refuses a file
// outside the project and 400 when the configuration can't be loaded, the latter with a prefix
// that tells the client where the fault lies.
ApiReply get_schematic_sheets(const ApiRequest& req) {
  const fs::path root = _validate_project_root(req.query_value("project_root"));
  return guarded(kSchematicFailures, [&] { return ok(services::SchematicService(root).sheets()); });
}

// Sends the drawing as text with its own content type, so errors and success differ in form: a
// failure still leaves as an HttpError.
ApiReply get_schematic_svg(const ApiRequest& req) {
  const fs::path root = _validate_project_root(req.query_value("project_root"));
  // The root sheet is "/" and is used when none is named. The value is a path within the sheet
  // hierarchy, so names_nothing can't be applied to it: it would refuse even the root.
  const std::string sheet = req.query_value("sheet").empty() ? "/" : req.query_value("sheet");
  ApiReply reply;
  // The result of guarded is moved into shared storage, and the reply gets its headers only after
  // the drawing has succeeded.
  reply.text = std::make_shared<const std::string>(guarded(
      kSchematicFailures, [&] { return services::SchematicService(root).sheet_svg(sheet); }));
  reply.content_type = "image/svg+xml";
  // A drawing the page shows: it may run nothing and load nothing, even opened on its own.
  reply.headers = {{"Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'"},
                   {"X-Content-Type-Options", "nosniff"}};
  return reply;
}

ApiReply get_schematic_fmea_row(const ApiRequest& req) {
  const fs::path root = _validate_project_root(req.query_value("project_root"));
  // A copy for the same reason as in get_component_trace: the text returned by query_value does
  // not outlive this statement.
  const std::string fmea_id = required(req.query_value("fmea_id"), "fmea_id");
  return guarded(kSchematicFailures,
                 [&] { return ok(services::SchematicService(root).fmea_row_parts(fmea_id)); });
}

// --- what the interface description says of each route ---

Json ref(const std::string& schema) {
  // The counterpart in openapi.cpp lives in that file's unnamed namespace and can't be called from
  // here. Both must write the same prefix, because schemas() supplies the targets for both.
  return object_with("$ref", "#/components/schemas/" + schema);
}

// Describes an answer with one required key that holds a list of objects whose fields are left
// open. The key has to match the one in the actual answer, as with "verdicts" in
// get_gate_verdicts.
Json list_object(const char* key) {
  Json items = object_with("type", "object");
  Json list = Json::object();
  list["type"] = "array";
  list["items"] = items;
  Json props = object_with(key, list);
  Json o = Json::object();
  o["type"] = "object";
  o["properties"] = props;
  o["required"] = Json::array({key});
  return o;
}

// For answers whose fields the description leaves open; the client learns only that an object
// comes back.
Json plain_object() { return object_with("type", "object"); }

// Marks the parameter as optional in the description, project_root included. When that one is
// missing it reaches the handler as an empty text, and _validate_project_root answers 400.
ParamDoc query(const char* name) { return {name, "query", false}; }
// A path parameter is marked required, as OpenAPI demands, since the path can't be matched without
// it.
ParamDoc path(const char* name) { return {name, "path", true}; }

// Each entry gives method, path, handler and description. The description is filled by position:
// operation id, summary, text, parameters, request model, response schema, error statuses and,
// where it isn't JSON, the response type. The request model and a referenced schema must exist in
// schemas(). The statuses only document; what a handler really answers comes from its checks and
// its failure table, so the two have to be kept in step by hand.
std::vector<Route> build_routes() {
  std::vector<Route> r;
  // Has neither parameters nor listed errors, so its description holds just the successful answer.
  r.push_back({"GET",
               "/gate/health",
               health,
               {"health",
                "Health",
                "Liveness check: the status and the API version.",
                {},
                "",
                ref("HealthResponse"),
                {}}});
  // Combines a body with a query parameter: the body carries the options of the check, summary
  // only the form of the answer.
  r.push_back({"POST",
               "/gate/check",
               gate_check,
               {"gate_check",
                "Gate Check",
                "Run the quality gate on a project folder and record the run. With "
                "summary=true the delta holds its run ids and counts only, not the findings.",
                {query("summary")},
                "CheckRequest",
                ref("CheckResponse"),
                {400, 404, 500}}});
  r.push_back({"GET",
               "/gate/project",
               get_project,
               {"get_project",
                "Get Project",
                "What the folder offers before a check: whether a check finds a usable "
                ".murdal.yml (check_problem is the message it would fail with, check_hint what "
                "to do), and whether the manifest indexes the run files (manifest_status ok, "
                "absent or damaged, with the problem and `murdal repair` as the hint).",
                {query("project_root")},
                "",
                plain_object(),
                {400, 404, 500}}});
  r.push_back({"GET",
               "/gate/history",
               get_history,
               {"get_history",
                "Get History",
                "Every recorded run of the project, oldest first.",
                {query("project_root")},
                "",
                ref("HistoryResponse"),
                {400, 404, 500}}});
  // Before /gate/run/{run_id}, whose id would take the rest of the path.
  r.push_back({"GET",
               "/gate/run/{run_id}/verdict",
               get_gate_verdict,
               {"get_gate_verdict",
                "Get Gate Verdict",
                "The composed gate verdict the check kept beside a run (\"latest\" for the "
                "latest run), with the approval state as the sign-offs say now.",
                {path("run_id"), query("project_root")},
                "",
                plain_object(),
                {400, 404, 500}}});
  // Like the verdict route, this has to stand before /gate/run/{run_id}; otherwise "abc/findings"
  // would be taken for the id of a run.
  r.push_back(
      {"GET",
       "/gate/run/{run_id}/findings",
       get_findings_page,
       {"get_findings_page",
        "Get Findings Page",
        "One page of a stored run's findings (`offset` from 0, `limit` up to 1000, "
        "default 100): total, offset and the findings, each with its index in the run "
        "and its location; in the run's order, or with order=severity errors first, "
        "then warnings.",
        {path("run_id"), query("project_root"), query("offset"), query("limit"), query("order")},
        "",
        plain_object(),
        {400, 404, 500}}});
  // The widest of the /gate/run patterns and therefore the last of them. A new route below
  // /gate/run/ belongs above this entry.
  r.push_back({"GET",
               "/gate/run/{run_id}",
               get_run,
               {"get_run",
                "Get Run",
                "One stored run artifact, exactly as stored; with locations=true each "
                "violation also carries its location (BOM line, FMEA sheet and row, schematic "
                "symbols) as the check kept it beside the run; with violations=false the "
                "artifact comes without its violations.",
                {path("run_id"), query("project_root"), query("locations"), query("violations")},
                "",
                plain_object(),
                {400, 404, 500}}});
  r.push_back({"GET",
               "/gate/verdicts",
               get_gate_verdicts,
               {"get_gate_verdicts",
                "Get Gate Verdicts",
                "Every run's checker verdict beside its kept gate verdict, oldest first.",
                {query("project_root")},
                "",
                list_object("verdicts"),
                {400, 500}}});
  // list_object is given "events" here, although the handler adds no wrapper of its own: that key
  // has to come from ActivityService::recent.
  r.push_back({"GET",
               "/gate/activity",
               get_activity,
               {"get_activity",
                "Get Activity",
                "Who did what and when, newest first: gate checks (from their audit traces), "
                "waivers created, expired and revoked, sign-offs, comments added and withdrawn. "
                "At most `limit` events (default 50, at most 500), of one `kind` (check, waiver, "
                "signoff, comment) or all; `truncated` tells that there are more. A revocation "
                "or withdrawal keeps no time of its own: its file's modification time stands in "
                "(at_estimated).",
                {query("project_root"), query("limit"), query("kind")},
                "",
                list_object("events"),
                {400, 404, 500}}});
  r.push_back({"GET",
               "/gate/source",
               get_source,
               {"get_source",
                "Get Source",
                "The records behind a finding as they stand in the input files now: the BOM "
                "line of a component (cells under the file's headings, file, line) and the FMEA "
                "rows that name it or carry fmea_id (cells under the sheet's headings, sheet, "
                "row). With run_id, which inputs changed since that run was checked.",
                {query("project_root"), query("reference"), query("fmea_id"), query("run_id")},
                "",
                ref("SourceResponse"),
                {400, 404, 500}}});
  r.push_back({"GET",
               "/gate/baselines",
               get_baselines,
               {"get_baselines",
                "Get Baselines",
                "Every baseline of the project with its run count.",
                {query("project_root")},
                "",
                list_object("baselines"),
                {400, 500}}});
  // A POST because the runs are named in a JSON body, yet it changes no records; the loop at the
  // end marks it as reading only.
  r.push_back({"POST",
               "/gate/diff",
               compute_diff,
               {"compute_diff",
                "Compute Diff",
                "Findings new, resolved and persistent between two stored runs; with lists=new "
                "only the new findings are listed (the three counts stay).",
                {query("lists")},
                "DiffRequest",
                ref("DiffResponse"),
                {400, 404, 500}}});
  r.push_back({"POST",
               "/gate/signoff",
               create_signoff,
               {"create_signoff",
                "Create Signoff",
                "Record a reviewer's decision on a run; the run's state stays pending. A "
                "locked run is refused (409).",
                {},
                "SignoffRequest",
                ref("SignoffResponse"),
                {400, 404, 409, 500}}});
  // The moves listed in the text are enforced by the service's state machine and not by this
  // table, so a new move has to be made there and then described here.
  r.push_back({"POST",
               "/gate/signoff/{run_id}/transition",
               transition_signoff,
               {"transition_signoff",
                "Transition Signoff",
                "Move the run's approval state: pending to approved, rejected or deferred; "
                "approved to locked; rejected to rework; rework and deferred to pending. Another "
                "move is refused with 409 and the state machine's message; a rejection needs a "
                "rationale (400).",
                {path("run_id")},
                "TransitionRequest",
                ref("SignoffResponse"),
                {400, 404, 409, 500}}});
  r.push_back({"POST",
               "/gate/signoff/{run_id}/lock",
               lock_signoff,
               {"lock_signoff",
                "Lock Signoff",
                "Lock an approved run's approval; locked is final. From any other state 409.",
                {path("run_id")},
                "LockRequest",
                ref("SignoffResponse"),
                {400, 404, 409, 500}}});
  r.push_back({"GET",
               "/gate/signoff/{run_id}",
               get_signoff_status,
               {"get_signoff_status",
                "Get Signoff Status",
                "The run's latest sign-off, or status NONE.",
                {path("run_id"), query("project_root")},
                "",
                plain_object(),
                {400, 404, 500}}});
  r.push_back({"GET",
               "/gate/waivers",
               list_waivers,
               {"list_waivers",
                "List Waivers",
                "The active waivers of the project (expired ones are marked first).",
                {query("project_root")},
                "",
                ref("WaiverListResponse"),
                {400, 500}}});
  // Declares "waivers" as an open list where /gate/waivers uses a named model, since its entries
  // carry additional values such as the life and the covered findings.
  r.push_back({"GET",
               "/gate/waivers/all",
               list_all_waivers,
               {"list_all_waivers",
                "List All Waivers",
                "Every waiver, active, expiring (within expiring_within_days), expired or "
                "revoked (`life`, by time; nothing is marked on disk), with the findings of a "
                "stored run (`run_id`, default the latest) that each active one covers: "
                "covered_count, applied_count (applied by that run's gate) and at most `limit` "
                "findings (default 20, at most 500).",
                {query("project_root"), query("run_id"), query("limit")},
                "",
                list_object("waivers"),
                {400, 404, 500}}});
  // The request model stays empty although this is a POST: create_waiver reads its fields from the
  // query alone, and so each of them is listed as a parameter.
  r.push_back({"POST",
               "/gate/waiver",
               create_waiver,
               {"create_waiver",
                "Create Waiver",
                "Waive one entity's finding of a check; the fields come from the query string. "
                "Optional: scope (entity, the default; project or baseline, which need no "
                "entity), baseline_id (for a baseline waiver) and expires_at (ISO 8601, in the "
                "future).",
                {query("project_root"), query("check_id"), query("entity"), query("approved_by"),
                 query("rationale"), query("scope"), query("baseline_id"), query("expires_at")},
                "",
                plain_object(),
                {400, 404, 500}}});
  // Also a POST without a body. The id is the first and only placeholder, which is what
  // path_params.at(0) in the handler counts on.
  r.push_back({"POST",
               "/gate/waiver/{waiver_id}/revoke",
               revoke_waiver,
               {"revoke_waiver",
                "Revoke Waiver",
                "Withdraw a waiver; it stays on record with state revoked.",
                {path("waiver_id"), query("project_root"), query("revoked_by"), query("reason")},
                "",
                plain_object(),
                {400, 404, 500}}});
  r.push_back({"GET",
               "/gate/signoffs",
               list_signoffs,
               {"list_signoffs",
                "サインオフ一覧",
                "プロジェクトの全サインオフ記録を返す",
                {query("project_root")},
                "",
                list_object("signoffs"),
                {400, 404}}});
  r.push_back({"GET",
               "/gate/component",
               get_component_trace,
               {"get_component_trace",
                "Component trace",
                "A component's whole trace: its BOM line and the FMEA rows that link it as they "
                "stand in the files (`source`, as GET /gate/source answers), the nets it is on "
                "with their other parts (the first 50 of each, `parts_total` counting all), its "
                "findings in the latest run with the waiver the gate "
                "applied to each, the waivers that cover them or name it, each finding's life "
                "over the newest `runs` runs (default 200: first seen, last seen, runs, resolved "
                "in) and the comments on the component or its findings.",
                {query("project_root"), query("reference"), query("runs")},
                "",
                plain_object(),
                {400, 404}}});
  // The schema is a plain string because the answer is a document. The type at the end is the key
  // under which answer() files it, in place of the JSON default.
  r.push_back({"GET",
               "/gate/report",
               get_review_pack,
               {"get_review_pack",
                "Review pack",
                "The review pack of a recorded run (`run_id`, default the latest), as `murdal "
                "report` writes it: one self-contained HTML document with the gate status and "
                "its conditions, the findings with a drawing of each finding's parts, the "
                "waivers, the sign-off chain, the inputs with their SHA-256 and the audit trace.",
                {query("project_root"), query("run_id")},
                "",
                object_with("type", "string"),
                {404},
                "text/html"}});
  // Takes its project from the body and has no query parameters, so the folder named there is also
  // the one the four paths refer to.
  r.push_back({"POST",
               "/gate/review",
               review_files,
               {"review_files",
                "Revision review",
                "Compares two revisions of a project's BOM and design FMEA (paths relative to "
                "the project folder; files outside it are refused), judges the changes against "
                "the shipped change rules and answers the decision, the rule results and the "
                "changes, as `murdal review --format json` prints them, with the four files "
                "under `inputs`.",
                {},
                "ReviewFilesRequest",
                plain_object(),
                {400, 404, 422}}});
  r.push_back({"POST",
               "/gate/comment",
               create_comment,
               {"create_comment",
                "コメント作成",
                "Violation/Run/General に対するレビューコメントを作成する",
                {},
                "CommentRequest",
                plain_object(),
                {400, 404}}});
  r.push_back({"GET",
               "/gate/comments",
               list_comments,
               {"list_comments",
                "コメント一覧",
                "プロジェクトのコメントを取得する。target_type/target_id/run_id でフィルタ可能。",
                {query("project_root"), query("target_type"), query("target_id"), query("run_id")},
                "",
                ref("CommentListResponse"),
                {404}}});
  r.push_back({"DELETE",
               "/gate/comment/{comment_id}",
               delete_comment,
               {"delete_comment",
                "コメント削除",
                "コメントを soft-delete する",
                {path("comment_id"), query("project_root")},
                "",
                plain_object(),
                {404}}});
  r.push_back({"GET",
               "/gate/schematic/sheets",
               get_schematic_sheets,
               {"get_schematic_sheets",
                "Get Schematic Sheets",
                "The sheet hierarchy of the project's KiCad schematic: each sheet instance's "
                "path, name, parent, file, page number, and the references and nets placed on "
                "it. Files outside the project folder are refused.",
                {query("project_root")},
                "",
                plain_object(),
                {400, 403, 404, 500}}});
  // Like the review pack it describes a string with its own media type, and it must agree with the
  // content type that get_schematic_svg sets.
  r.push_back({"GET",
               "/gate/schematic/svg",
               get_schematic_svg,
               {"get_schematic_svg",
                "Get Schematic Sheet SVG",
                "One sheet instance drawn as SVG (\"/\" the root, else its path): symbols carry "
                "data-ref, wires, pins, labels and sheet pins data-net. Files outside the "
                "project folder are refused.",
                {query("project_root"), query("sheet")},
                "",
                object_with("type", "string"),
                {400, 403, 404, 500},
                "image/svg+xml"}});
  r.push_back({"GET",
               "/gate/schematic/fmea_row",
               get_schematic_fmea_row,
               {"get_schematic_fmea_row",
                "Get FMEA Row Parts",
                "The components an FMEA row links (by its id), to find them on the schematic.",
                {query("project_root"), query("fmea_id")},
                "",
                plain_object(),
                {400, 403, 404, 500}}});
  // Readers of stored records only: the history service never writes.
  for (Route& route : r)
    if (route.path == "/gate/history" || route.path == "/gate/run/{run_id}" ||
        route.path == "/gate/run/{run_id}/findings" || route.path == "/gate/run/{run_id}/verdict" ||
        route.path == "/gate/baselines" || route.path == "/gate/diff")
      route.reads_only = true;
  // The loop above compares whole path texts. If the path of one of those routes is changed in its
  // entry, the comparison must change too, or the route loses its mark without an error.
  return r;
}

}  // namespace

// A missing parameter and an empty one both give an empty text, and the handlers treat the two
// alike. Returns a copy, so the result doesn't depend on the request staying alive.
std::string ApiRequest::query_value(std::string_view name) const {
  std::string value;
  // Runs to the end without stopping at the first match, so the last of several equal names wins:
  // limit=5&limit=9 gives "9".
  for (const auto& [k, v] : query)
    if (k == name) value = v;
  return value;
}

// Built on the first call and kept until the program ends, so callers may hold on to the
// reference. The language makes this first construction happen once even if several threads arrive
// together, and the const result can then be read by them without a lock.
const std::vector<Route>& gate_routes() {
  static const std::vector<Route> routes = build_routes();
  return routes;
}

}  // namespace murdal::http
