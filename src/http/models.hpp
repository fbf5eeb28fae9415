// Request and response models of the HTTP interface, free of any HTTP
// library: the routes hand a request body's text to the models, which parse
// it, apply each field's type and rule, and either give the typed request or
// throw RequestValidationError with one entry per problem (answered 422).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "platform/json_text.hpp"

namespace murdal::http {

// A refused request: errors() is a list of {"type", "loc", "msg", "input"}.
class RequestValidationError : public Error {
 public:
  explicit RequestValidationError(Json errors)
      : Error("Request validation failed"), errors_(std::move(errors)) {}
  const Json& errors() const { return errors_; }

 private:
  Json errors_;
};

// Parses a request body; refuses text that is not JSON, nesting deeper than a
// request ever needs, and (for "missing") an empty body.
Json parse_request_body(std::string_view text);

struct CheckRequest {
  std::string project_root;
  bool compare_latest = false;
  bool strict_no_waiver = false;
  bool strict_version = false;
  bool fail_on_new_errors = false;  // accepted; the check does not use it
  std::string trace_detail = "standard";

  static CheckRequest from_json(const Json& body);
};

struct DiffRequest {
  std::string project_root;
  std::optional<std::string> run_id;
  std::optional<std::string> baseline;

  static DiffRequest from_json(const Json& body);
};

struct SignoffRequest {
  std::string project_root;
  std::string run_id;
  std::string decision;  // lower case
  std::string reviewer;
  std::string rationale;

  static SignoffRequest from_json(const Json& body);
};

// The body of POST /gate/signoff/{run_id}/transition; the run is in the path.
struct TransitionRequest {
  std::string project_root;
  std::string to_state;  // a state value, lower case
  std::string reviewer;
  std::string rationale;

  static TransitionRequest from_json(const Json& body);
};

// The body of POST /gate/signoff/{run_id}/lock.
struct LockRequest {
  std::string project_root;
  std::string reviewer;
  std::string rationale;

  static LockRequest from_json(const Json& body);
};

struct CommentRequest {
  std::string project_root;
  std::string target_type;
  std::string target_id;
  std::string author;
  std::string body;
  std::string run_id;

  static CommentRequest from_json(const Json& body);
};

// The revision review of four files of a project (paths relative to its folder).
struct ReviewFilesRequest {
  std::string project_root;
  std::string old_bom, new_bom, old_fmea, new_fmea;

  static ReviewFilesRequest from_json(const Json& body);
};

// CheckResponse from the gate-check service's result: run_id, score, verdict,
// gate_verdict, delta (null unless a non-empty object), violations_count,
// decision_trace.
Json check_response(const Json& result);
// The same with the delta as its run ids and counts only (base_run_id,
// current_run_id, new_count, resolved_count, persistent_count): what a client
// that fetches findings as it needs them asks for, on projects whose delta
// lists run to megabytes.
Json check_summary_response(const Json& result);

}  // namespace murdal::http
