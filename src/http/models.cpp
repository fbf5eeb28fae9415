/*
 * Turns a request body's text into a typed request, and a check result into the answer's JSON.
 * parse_request_body yields a Json value, which a from_json then reads through a FieldReader.
 * Problems with the body as a whole throw at once, while field problems gather in the reader until
 * finish() throws them together. Until then a failed read hands back a placeholder, so a request
 * may be returned only after finish() has passed. The two response builders at the end work on
 * copies and leave the service's result as it was.
 */
#include "http/models.hpp"

#include <algorithm>
#include <set>

#include "platform/unicode.hpp"

namespace murdal::http {
namespace {

// Real requests are flat objects; deeper nesting is refused before anything
// recurses into it.
constexpr int kMaxBodyDepth = 32;

// Thrown from the parser callback to abandon a parse midway; parse_request_body catches it, so it
// never reaches a caller.
struct TooDeep {};

Json error_entry(std::string_view type, Json loc, std::string_view msg, Json input) {
  Json e = Json::object();
  e["type"] = type;
  e["loc"] = std::move(loc);
  e["msg"] = msg;
  e["input"] = std::move(input);
  return e;
}

// For problems that leave no fields to read: throws a list of one entry. Being noreturn, it lets
// the catch branches of parse_request_body end without a return value.
[[noreturn]] void refuse(Json entry) {
  Json errors = Json::array();
  errors.push_back(std::move(entry));
  throw RequestValidationError(std::move(errors));
}

// Reads the fields of one body object in declaration order and collects every
// problem, so one answer names them all.
class FieldReader {
 public:
  // Keeps a reference to the body, not a copy, so the body must outlive the reader.
  explicit FieldReader(const Json& body) : body_(body) {
    if (!body.is_object()) {
      refuse(error_entry("model_attributes_type", Json::array({"body"}),
                         "Input should be a valid dictionary or object to extract fields from",
                         body));
    }
  }

  // An absent key and a value of the wrong type, null included, are both recorded and give an
  // empty string. An empty string that was sent is accepted.
  std::string required_string(const char* name) {
    const Json* v = find(name);
    if (!v) {
      missing(name);
      return {};
    }
    return as_string(name, *v);
  }

  // The fallback stands in for an absent key only. An explicit null is a type error and gives an
  // empty string, not the fallback.
  std::string optional_string(const char* name, std::string fallback) {
    const Json* v = find(name);
    return v ? as_string(name, *v) : fallback;
  }

  // Here null means the same as leaving the key out; other non-strings are still errors.
  std::optional<std::string> nullable_string(const char* name) {
    const Json* v = find(name);
    if (!v || v->is_null()) return std::nullopt;
    return as_string(name, *v);
  }

  // No coercion: 1 or "true" is recorded as an error, and the fallback only lets reading go on.
  bool optional_bool(const char* name, bool fallback) {
    const Json* v = find(name);
    if (!v) return fallback;
    if (v->is_boolean()) return v->get<bool>();
    add(error_entry("bool_type", loc(name), "Input should be a valid boolean", *v));
    return fallback;
  }

  // A field rule's refusal; the input is the value as sent.
  void value_error(const char* name, const std::string& message) {
    // Dereferences find(), so the key must be present. Callers ensure it by testing has_error
    // first, and the default for an absent trace_detail is itself an allowed value.
    add(error_entry("value_error", loc(name), "Value error, " + message, *find(name)));
  }

  // Covers missing fields and strings of the wrong type, not bool or value errors. Rules test it
  // so that the empty placeholder does not earn a second entry for the same field.
  bool has_error(const char* name) const { return failed_.count(name) != 0; }

  void finish() const {
    if (!errors_.empty()) throw RequestValidationError(errors_);
  }

 private:
  const Json* find(const char* name) const {
    auto it = body_.find(name);
    return it == body_.end() ? nullptr : &*it;
  }
  static Json loc(const char* name) { return Json::array({"body", name}); }

  std::string as_string(const char* name, const Json& v) {
    if (v.is_string()) return v.get<std::string>();
    add(error_entry("string_type", loc(name), "Input should be a valid string", v));
    failed_.insert(name);
    return {};
  }
  void missing(const char* name) {
    add(error_entry("missing", loc(name), "Field required", body_));
    failed_.insert(name);
  }
  void add(Json entry) { errors_.push_back(std::move(entry)); }

  const Json& body_;
  Json errors_ = Json::array();
  // The transparent comparator lets has_error look up a const char* without building a string.
  std::set<std::string, std::less<>> failed_;
};

// True for empty text too, since nothing is found outside the four JSON whitespace characters.
bool is_blank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// "<field> must be one of ['a', 'b'], got '<value>'" (values sorted).
std::string one_of_message(std::string_view field, std::vector<std::string> allowed,
                           std::string_view value) {
  // Sorts its own copy, so the caller's static list keeps its order: violation, run, general is
  // shown as ['general', 'run', 'violation'].
  std::sort(allowed.begin(), allowed.end());
  std::string list = "[";
  for (std::size_t i = 0; i < allowed.size(); ++i) {
    if (i) list += ", ";
    list += "'" + allowed[i] + "'";
  }
  list += "]";
  return std::string(field) + " must be one of " + list + ", got '" + std::string(value) + "'";
}

}  // namespace

Json parse_request_body(std::string_view text) {
  if (is_blank(text)) {
    refuse(error_entry("missing", Json::array({"body"}), "Field required", nullptr));
  }
  try {
    // The outermost value has depth 0, so a value inside 32 nested arrays (depth 32) passes and
    // one inside 33 is refused. Returning true keeps the value.
    return Json::parse(text, [](int depth, Json::parse_event_t, Json&) {
      if (depth > kMaxBodyDepth) throw TooDeep{};
      return true;
    });
  } catch (const Json::parse_error& e) {
    // The parser counts bytes from 1 and the answer from 0: an error at byte 1 is reported at
    // offset 0.
    refuse(error_entry("json_invalid", Json::array({"body", e.byte > 0 ? e.byte - 1 : 0}),
                       "JSON decode error", Json::object()));
  } catch (const TooDeep&) {
    refuse(error_entry("json_invalid", Json::array({"body"}),
                       "JSON decode error: nested too deeply", Json::object()));
  } catch (const Json::out_of_range&) {  // 1e400, or an integer of 5,000 digits
    refuse(error_entry("json_invalid", Json::array({"body"}),
                       "JSON decode error: a number out of range", Json::object()));
  }
}

CheckRequest CheckRequest::from_json(const Json& body) {
  FieldReader f(body);
  CheckRequest r;
  r.project_root = f.required_string("project_root");
  r.compare_latest = f.optional_bool("compare_latest", false);
  r.strict_no_waiver = f.optional_bool("strict_no_waiver", false);
  r.strict_version = f.optional_bool("strict_version", false);
  r.fail_on_new_errors = f.optional_bool("fail_on_new_errors", false);
  r.trace_detail = f.optional_string("trace_detail", "standard");
  static const std::vector<std::string> levels = {"summary", "standard", "detailed"};
  // The match is case-sensitive, so "Standard" is refused.
  if (!f.has_error("trace_detail") &&
      std::find(levels.begin(), levels.end(), r.trace_detail) == levels.end()) {
    f.value_error("trace_detail", one_of_message("trace_detail", levels, r.trace_detail));
  }
  f.finish();
  return r;
}

DiffRequest DiffRequest::from_json(const Json& body) {
  FieldReader f(body);
  DiffRequest r;
  r.project_root = f.required_string("project_root");
  r.run_id = f.nullable_string("run_id");
  r.baseline = f.nullable_string("baseline");
  f.finish();
  return r;
}

SignoffRequest SignoffRequest::from_json(const Json& body) {
  FieldReader f(body);
  SignoffRequest r;
  r.project_root = f.required_string("project_root");
  r.run_id = f.required_string("run_id");
  std::string decision = f.required_string("decision");
  r.reviewer = f.required_string("reviewer");
  r.rationale = f.optional_string("rationale", "");
  // "APPROVED" is matched and kept as "approved", while a refusal quotes the decision as it was
  // sent.
  const std::string lowered = unicode::to_lower(decision);  // the model keeps this form
  static const std::vector<std::string> decisions = {"approved", "rejected", "deferred"};
  if (!f.has_error("decision") &&
      std::find(decisions.begin(), decisions.end(), lowered) == decisions.end()) {
    f.value_error("decision", one_of_message("decision", decisions, decision));
  }
  r.decision = lowered;
  f.finish();
  return r;
}

// Checks presence and type only; to_state is passed on exactly as sent.
TransitionRequest TransitionRequest::from_json(const Json& body) {
  FieldReader f(body);
  TransitionRequest r;
  r.project_root = f.required_string("project_root");
  r.to_state = f.required_string("to_state");
  r.reviewer = f.required_string("reviewer");
  r.rationale = f.optional_string("rationale", "");
  f.finish();
  return r;
}

LockRequest LockRequest::from_json(const Json& body) {
  FieldReader f(body);
  LockRequest r;
  r.project_root = f.required_string("project_root");
  r.reviewer = f.required_string("reviewer");
  r.rationale = f.optional_string("rationale", "");
  f.finish();
  return r;
}

CommentRequest CommentRequest::from_json(const Json& body) {
  FieldReader f(body);
  CommentRequest r;
  r.project_root = f.required_string("project_root");
  r.target_type = f.required_string("target_type");
  static const std::vector<std::string> targets = {"violation", "run", "general"};
  // Checked before the next field is read, so its entry comes ahead of any for target_id or later
  // fields.
  if (!f.has_error("target_type") &&
      std::find(targets.begin(), targets.end(), r.target_type) == targets.end()) {
    f.value_error("target_type", one_of_message("target_type", targets, r.target_type));
  }
  r.target_id = f.required_string("target_id");
  r.author = f.required_string("author");
  r.body = f.required_string("body");
  r.run_id = f.optional_string("run_id", "");
  f.finish();
  return r;
}

ReviewFilesRequest ReviewFilesRequest::from_json(const Json& body) {
  FieldReader f(body);
  ReviewFilesRequest r;
  r.project_root = f.required_string("project_root");
  r.old_bom = f.required_string("old_bom");
  r.new_bom = f.required_string("new_bom");
  r.old_fmea = f.required_string("old_fmea");
  r.new_fmea = f.required_string("new_fmea");
  f.finish();
  return r;
}

// at() throws when a key is absent, so the result must hold all seven, delta included. A delta of
// {} becomes null, giving clients one form for "no delta".
Json check_response(const Json& result) {
  Json r = Json::object();
  r["run_id"] = result.at("run_id");
  r["score"] = result.at("score");
  r["verdict"] = result.at("verdict");
  r["gate_verdict"] = result.at("gate_verdict");
  const Json& delta = result.at("delta");
  r["delta"] = (delta.is_object() && !delta.empty()) ? delta : Json(nullptr);
  r["violations_count"] = result.at("violations_count");
  r["decision_trace"] = result.at("decision_trace");
  return r;
}

Json check_summary_response(const Json& result) {
  Json r = check_response(result);
  // A null delta stays null. Otherwise the values are moved out of this answer's own copy, and
  // only then is that copy replaced; keys the delta lacks are left out.
  if (Json& delta = r["delta"]; delta.is_object()) {
    Json counts = Json::object();
    for (const char* key :
         {"base_run_id", "current_run_id", "new_count", "resolved_count", "persistent_count"})
      if (auto it = delta.find(key); it != delta.end()) counts[key] = std::move(*it);
    delta = std::move(counts);
  }
  return r;
}

}  // namespace murdal::http
