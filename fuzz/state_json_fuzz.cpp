// The JSON readers of state files on arbitrary bytes: the streamed readings
// (an array's elements, an object's members handed over one by one), the
// reading that leaves named members unread, and the manifest read record by
// record all agree with the plain parse wherever it succeeds.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "fuzz_support.hpp"
#include "platform/error.hpp"
#include "platform/json_text.hpp"
#include "state/models.hpp"
#include "state/store.hpp"

namespace {

using murdal::Json;
namespace json_text = murdal::json_text;

void null_named(Json& v) {
  if (v.is_array())
    for (Json& e : v) null_named(e);
  if (!v.is_object()) return;
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (it.key() == "runs" || it.key() == "v")
      *it = nullptr;
    else
      null_named(*it);
  }
}

void check_against(const std::string& text, const Json& whole) {
  Json elements = Json::array();
  const json_text::ArraySink array_sink{[&] { elements = Json::array(); },
                                        [&](Json&& e) { elements.push_back(std::move(e)); }};
  Json rest = json_text::parse_streaming(text, "v", array_sink);
  Json expected = whole;
  if (expected.is_object() && expected.contains("v") && expected["v"].is_array()) {
    if (elements != expected["v"]) __builtin_trap();
    expected.erase("v");
  }
  if (rest != expected) __builtin_trap();

  Json members = Json::object();
  const json_text::MemberSink member_sink{
      [&] { members = Json::object(); },
      [&](std::string&& k, Json&& v) { members[k] = std::move(v); }};
  rest = json_text::parse_streaming(text, "v", member_sink);
  expected = whole;
  if (expected.is_object() && expected.contains("v") && expected["v"].is_object()) {
    if (members != expected["v"]) __builtin_trap();
    expected.erase("v");
  }
  if (rest != expected) __builtin_trap();

  expected = whole;
  null_named(expected);
  if (json_text::parse_without(text, {"runs", "v"}) != expected) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  Json whole;
  bool parsed = true;
  try {
    whole = json_text::parse(text);
  } catch (const murdal::Error&) {
    parsed = false;
  }
  if (parsed) check_against(text, whole);

  static const auto project = murdal::fuzz::scratch_path("murdal_state_json_fuzz_", "");
  std::filesystem::create_directories(project / ".murdal");
  murdal::fuzz::write_bytes(project / ".murdal" / "manifest.json", text);
  try {
    const murdal::state::Manifest& read = murdal::state::StateStore(project).load_manifest();
    if (!parsed || !whole.is_object()) __builtin_trap();  // the plain parse refused it
    if (read != murdal::state::Manifest::from_dict(whole)) __builtin_trap();
  } catch (const murdal::Error&) {
  }
  return 0;
}
