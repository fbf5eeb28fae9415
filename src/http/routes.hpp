// The endpoint set under /gate, kept free of the HTTP library: each route is
// its method, path, handler and what the interface description says of it.
// app.cpp wires them into the server in this order; openapi.cpp describes them.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.hpp"
#include "platform/json_text.hpp"

namespace murdal::http {

struct ApiRequest {
  std::vector<std::string> path_params;                    // in the order of the path's {names}
  std::vector<std::pair<std::string, std::string>> query;  // decoded, as sent
  std::string body;

  // The last value given for `name`, "" when none.
  std::string query_value(std::string_view name) const;
};

struct ApiReply {
  int status = 200;
  Json body;
  // When set, the body as text already: compact JSON (a large answer the
  // service keeps rendered) or a document of `content_type`; `body` is then
  // not sent.
  std::shared_ptr<const std::string> text = nullptr;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers = {};
};

// An answer other than 200, sent as the error body {"detail": detail}.
class HttpError : public Error {
 public:
  HttpError(int status, const std::string& detail) : Error(detail), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

struct ParamDoc {
  std::string name;
  std::string in;  // "path" or "query"
  bool required = false;
};

struct RouteDoc {
  std::string operation_id;
  std::string summary;
  std::string description;
  std::vector<ParamDoc> params;
  std::string request_model;  // schema of the JSON body, "" when the route takes none
  Json response_schema;       // of the 200 answer
  std::vector<int> errors;    // declared with ErrorResponse
  std::string response_type = "application/json";  // of the 200 answer
};

struct Route {
  std::string method;  // "GET", "POST", "DELETE"
  std::string path;    // "/gate/run/{run_id}"
  std::function<ApiReply(const ApiRequest&)> handler;
  RouteDoc doc;
  // Reads a project's records and writes nothing: runs beside other readers
  // of the same project, never beside a request that may write.
  bool reads_only = false;

  bool takes_json_body() const { return !doc.request_model.empty(); }
};

// Every /gate endpoint, in registration order.
const std::vector<Route>& gate_routes();

// The interface description (OpenAPI 3.1) of the application.
Json openapi_document(const std::vector<Route>& routes);

}  // namespace murdal::http
