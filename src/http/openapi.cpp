// The interface description (OpenAPI 3.1) of the /gate endpoints, built from
// the route table and the request and response models.
#include <cctype>

#include "http/app.hpp"
#include "http/routes.hpp"

namespace murdal::http {
namespace {

// "project_root" -> "Project Root", the title form of a field name.
std::string title_of(const std::string& name) {
  std::string out;
  // Starts true so that the first letter is raised without an underscore before it. A double
  // underscore gives two spaces, and an empty name gives an empty title.
  bool start = true;
  for (char c : name) {
    if (c == '_') {
      out += ' ';
      start = true;
    } else {
      // Only the letter that opens a word changes, so "run_id" becomes "Run Id". The cast to
      // unsigned char is needed because toupper is undefined for negative char values, which UTF-8
      // bytes can be.
      out += start ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
      start = false;
    }
  }
  return out;
}

// The name has to be a key that schemas() fills. Nothing here checks it, so a misspelt name leaves
// a reference in the document that points nowhere.
Json ref(const std::string& schema) {
  Json o = Json::object();
  o["$ref"] = "#/components/schemas/" + schema;
  return o;
}

Json typed(const char* type) {
  Json o = Json::object();
  o["type"] = type;
  return o;
}

// Takes the schema by value, so shared constants such as text in schemas() stay without a default
// when one field adds its own.
Json with_default(Json schema, Json fallback) {
  schema["default"] = std::move(fallback);
  return schema;
}

// OpenAPI 3.1 follows JSON Schema, where null is a type of its own, so "may be null" is written as
// a choice of two types and not as a flag.
Json nullable(const char* type) {
  Json o = Json::object();
  o["anyOf"] = Json::array({typed(type), typed("null")});
  return o;
}

Json array_of(Json items) {
  Json o = typed("array");
  o["items"] = std::move(items);
  return o;
}

// An object schema; `fields` in declaration order, each (name, schema, required).
struct Field {
  std::string name;
  Json schema;
  // Decides whether the name enters the model's "required" list. It says nothing about null:
  // SourceResponse has fields that must be present and may still be null.
  bool required;
};

// Turns the field list into one object schema, giving each property a title made from its name.
// The description is added only when it isn't empty.
Json model(const std::string& name, const std::vector<Field>& fields,
           const std::string& description = "") {
  Json props = Json::object();
  Json required = Json::array();
  for (const Field& f : fields) {
    // A copy, because the fields are const and the title belongs to this one property.
    Json schema = f.schema;
    schema["title"] = title_of(f.name);
    props[f.name] = schema;
    if (f.required) required.push_back(f.name);
  }
  Json o = Json::object();
  o["properties"] = props;
  o["type"] = "object";
  // Left out when no field is required, so HTTPValidationError, whose single field is optional,
  // gets no "required" key.
  if (!required.empty()) o["required"] = required;
  o["title"] = name;
  if (!description.empty()) o["description"] = description;
  return o;
}

// A null fallback means that no "default" key is written. trace_detail passes "standard" and gets
// one; decision passes nothing and has none.
Json one_of_text(std::vector<std::string> values, const char* fallback = nullptr) {
  Json o = typed("string");
  o["enum"] = values;
  if (fallback) o["default"] = fallback;
  return o;
}

// Builds the schemas that ref() points to, from this file and from the route table. Each name
// appears twice, as the key and as the model's title, and the two must stay equal. These models
// only describe: body_of in routes.cpp reads request bodies through the model types' from_json, so
// a field changed here has to be changed there too.
Json schemas() {
  const Json text = typed("string");
  const Json flag = with_default(typed("boolean"), false);
  const Json objects = array_of(typed("object"));
  Json s = Json::object();
  s["CheckRequest"] = model(
      "CheckRequest",
      {{"project_root", text, true},
       {"compare_latest", flag, false},
       {"strict_no_waiver", flag, false},
       {"strict_version", flag, false},
       {"fail_on_new_errors", flag, false},
       {"trace_detail", one_of_text({"summary", "standard", "detailed"}, "standard"), false}});
  s["CheckResponse"] =
      model("CheckResponse", {{"run_id", text, true},
                              {"score", typed("integer"), true},
                              {"verdict", text, true},
                              {"gate_verdict", typed("object"), true},
                              {"delta", with_default(nullable("object"), nullptr), false},
                              {"violations_count", typed("integer"), true},
                              {"decision_trace", array_of(typed("string")), true}});
  s["CommentListResponse"] = model("CommentListResponse", {{"comments", objects, true}});
  s["CommentRequest"] =
      model("CommentRequest", {{"project_root", text, true},
                               {"target_type", one_of_text({"violation", "run", "general"}), true},
                               {"target_id", text, true},
                               {"author", text, true},
                               {"body", text, true},
                               {"run_id", with_default(text, ""), false}});
  s["ReviewFilesRequest"] = model("ReviewFilesRequest", {{"project_root", text, true},
                                                         {"old_bom", text, true},
                                                         {"new_bom", text, true},
                                                         {"old_fmea", text, true},
                                                         {"new_fmea", text, true}});
  s["DiffRequest"] =
      model("DiffRequest", {{"project_root", text, true},
                            {"run_id", with_default(nullable("string"), nullptr), false},
                            {"baseline", with_default(nullable("string"), nullptr), false}});
  // The counts are required while the lists default to empty, which fits compute_diff: with
  // lists=new it empties two of the lists and leaves their counts.
  s["DiffResponse"] =
      model("DiffResponse", {{"base_run_id", text, true},
                             {"current_run_id", text, true},
                             {"new_count", typed("integer"), true},
                             {"resolved_count", typed("integer"), true},
                             {"persistent_count", typed("integer"), true},
                             {"new_findings", with_default(objects, Json::array()), false},
                             {"resolved_findings", with_default(objects, Json::array()), false},
                             {"persistent_findings", with_default(objects, Json::array()), false}});
  s["ErrorResponse"] = model("ErrorResponse", {{"error", text, true}, {"detail", text, true}});
  // ValidationError is added further down. That order is harmless, since a reference is only a
  // string and isn't resolved here.
  s["HTTPValidationError"] =
      model("HTTPValidationError", {{"detail", array_of(ref("ValidationError")), false}});
  s["HealthResponse"] = model("HealthResponse", {{"status", text, true}, {"version", text, true}});
  s["HistoryResponse"] = model("HistoryResponse", {{"runs", objects, true}});
  s["LockRequest"] = model("LockRequest", {{"project_root", text, true},
                                           {"reviewer", text, true},
                                           {"rationale", with_default(text, ""), false}});
  s["SignoffRequest"] = model(
      "SignoffRequest", {{"project_root", text, true},
                         {"run_id", text, true},
                         {"decision", one_of_text({"approved", "rejected", "deferred"}), true},
                         {"reviewer", text, true},
                         {"rationale", with_default(text, ""), false}});
  s["SignoffResponse"] = model("SignoffResponse", {{"signoff_id", text, true},
                                                   {"run_id", text, true},
                                                   {"decision", text, true},
                                                   {"state", text, true},
                                                   {"reviewer", text, true},
                                                   {"timestamp", text, true}});
  const Json count = typed("integer");
  s["SourceCell"] =
      model("SourceCell", {{"heading", text, true}, {"field", text, true}, {"text", text, true}},
            "One cell under its heading; field is what the reader took the "
            "column for (\"\" for none).");
  const Json cells = array_of(ref("SourceCell"));
  s["SourceLine"] = model("SourceLine", {{"line", count, true}, {"cells", cells, true}});
  s["SourceRow"] =
      model("SourceRow", {{"row", count, true}, {"id", text, true}, {"cells", cells, true}});
  s["SourceBom"] = model("SourceBom", {{"file", text, true},
                                       {"header_row", count, true},
                                       {"lines", array_of(ref("SourceLine")), true},
                                       {"lines_total", count, true}});
  s["SourceFmea"] = model("SourceFmea", {{"file", text, true},
                                         {"sheet", text, true},
                                         {"header_row", count, true},
                                         {"rows", array_of(ref("SourceRow")), true},
                                         {"rows_total", count, true}});
  // nullable() takes the name of a plain type and can't hold a reference, so the choice between a
  // model and null is put together by hand here and for the FMEA.
  Json bom_or_null = Json::object();
  bom_or_null["anyOf"] = Json::array({ref("SourceBom"), typed("null")});
  Json fmea_or_null = Json::object();
  fmea_or_null["anyOf"] = Json::array({ref("SourceFmea"), typed("null")});
  // bom, fmea and run_id are required and nullable at once: the key is there in the answer, with
  // null when there is nothing to give. The limits of 50 and 100 appear only as description text
  // and are not enforced by the schema.
  s["SourceResponse"] =
      model("SourceResponse",
            {{"reference", text, true},
             {"fmea_id", text, true},
             {"bom", bom_or_null, true},
             {"fmea", fmea_or_null, true},
             {"run_id", nullable("string"), true},
             {"changed_since_run", array_of(text), true}},
            "The BOM lines of a component and the FMEA rows that link it (or name it as their "
            "item, or carry fmea_id), as they stand in the files now; at most 50 lines and 100 "
            "rows, the totals beside them.");
  Json loc_item = Json::object();
  loc_item["anyOf"] = Json::array({typed("string"), typed("integer")});
  // The target states include locked and rework, which SignoffRequest doesn't offer as decisions.
  s["TransitionRequest"] = model(
      "TransitionRequest",
      {{"project_root", text, true},
       {"to_state",
        one_of_text({"pending", "approved", "rejected", "deferred", "locked", "rework"}), true},
       {"reviewer", text, true},
       {"rationale", with_default(text, ""), false}});
  // The schema of "input" is empty apart from the title model() adds, and in JSON Schema that
  // accepts a value of whatever type.
  s["ValidationError"] = model("ValidationError", {{"type", text, true},
                                                   {"loc", array_of(loc_item), true},
                                                   {"msg", text, true},
                                                   {"input", Json::object(), false}});
  s["WaiverListResponse"] = model("WaiverListResponse", {{"waivers", objects, true}});
  return s;
}

// JSON is only the default: the type becomes the key of the content map, so "text/html" or
// "image/svg+xml" works the same way.
Json json_content(Json schema, const std::string& type = "application/json") {
  Json media = Json::object();
  media["schema"] = std::move(schema);
  Json content = Json::object();
  content[type] = std::move(media);
  return content;
}

Json answer(const std::string& description, Json schema,
            const std::string& type = "application/json") {
  Json a = Json::object();
  a["description"] = description;
  a["content"] = json_content(std::move(schema), type);
  return a;
}

std::string error_description(int status) {
  switch (status) {
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 409:
      return "Conflict";
    default:
      return "Internal Server Error";
  }
}

// The type is string even for counts such as limit, because query values reach the handlers as
// text and are parsed there.
Json parameter(const ParamDoc& p) {
  Json schema = typed("string");
  schema["title"] = title_of(p.name);
  // Matches ApiRequest::query_value, which returns an empty text for a parameter that wasn't sent.
  if (!p.required) schema["default"] = "";
  Json o = Json::object();
  o["name"] = p.name;
  o["in"] = p.in;
  o["required"] = p.required;
  o["schema"] = schema;
  return o;
}

// Describes one route from its RouteDoc. Parts without content, such as the parameters of a route
// that has none, are left out instead of being written empty.
Json operation(const Route& route) {
  const RouteDoc& d = route.doc;
  Json op = Json::object();
  op["tags"] = Json::array({APP_TAG});
  op["summary"] = d.summary;
  op["description"] = d.description;
  op["operationId"] = d.operation_id;
  if (!d.params.empty()) {
    Json params = Json::array();
    for (const ParamDoc& p : d.params) params.push_back(parameter(p));
    op["parameters"] = params;
  }
  // The route itself decides whether there is a body. When it says so, request_model must name one
  // of the schemas, since it goes straight into the reference.
  if (route.takes_json_body()) {
    Json body = Json::object();
    body["required"] = true;
    body["content"] = json_content(ref(d.request_model));
    op["requestBody"] = body;
  }
  Json responses = Json::object();
  responses["200"] = answer("Successful Response", d.response_schema, d.response_type);
  for (int status : d.errors)
    responses[std::to_string(status)] = answer(error_description(status), ref("ErrorResponse"));
  // Placed after the loop over the errors, so for these routes this answer replaces a 422 that the
  // route lists itself, as review_files does.
  if (!d.params.empty() || route.takes_json_body())
    responses["422"] = answer("Validation Error", ref("HTTPValidationError"));
  op["responses"] = responses;
  return op;
}

// OpenAPI names the operations of a path in lower case, so "GET" becomes "get".
std::string lower_method(const std::string& method) {
  std::string m = method;
  for (char& c : m) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return m;
}

}  // namespace

// Builds the whole document anew on each call. Paths and methods form two levels, so routes that
// share a path but differ in method end up side by side: POST /gate/check is stored as
// paths["/gate/check"]["post"]. Two routes with the same path and method would leave only the
// later one.
Json openapi_document(const std::vector<Route>& routes) {
  Json info = Json::object();
  info["title"] = APP_TITLE;
  info["description"] = APP_DESCRIPTION;
  info["version"] = APP_VERSION;
  Json paths = Json::object();
  for (const Route& route : routes)
    paths[route.path][lower_method(route.method)] = operation(route);
  Json components = Json::object();
  components["schemas"] = schemas();
  Json doc = Json::object();
  doc["openapi"] = "3.1.0";
  doc["info"] = info;
  doc["paths"] = paths;
  doc["components"] = components;
  return doc;
}

}  // namespace murdal::http
