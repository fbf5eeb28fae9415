// The records with which the state store indexes a project's history: one
// RunRecord per stored run, one BaselineMetadata per baseline, and the Manifest
// holding both (manifest.json). Also the generators that name runs and
// baselines and the fingerprint by which a baseline's inputs are recognised.
// Reading JSON is lenient: missing keys take defaults.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "models/canonical.hpp"
#include "platform/clock.hpp"
#include "platform/json_text.hpp"
#include "platform/version.hpp"

namespace murdal::state {

// A string-keyed map that iterates in insertion order (JSON object order is
// part of the stored format). Assigning an existing key keeps its position.
template <typename V>
class OrderedMap {
 public:
  using value_type = std::pair<std::string, V>;

  OrderedMap() = default;
  OrderedMap(std::initializer_list<value_type> items) {
    for (const auto& [k, v] : items) insert_or_assign(k, v);
  }

  V* find(const std::string& key) {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &items_[it->second].second;
  }
  const V* find(const std::string& key) const {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &items_[it->second].second;
  }
  bool contains(const std::string& key) const { return index_.count(key) != 0; }

  V& insert_or_assign(const std::string& key, V value) {
    if (V* existing = find(key)) return *existing = std::move(value);
    index_.emplace(key, items_.size());
    items_.emplace_back(key, std::move(value));
    return items_.back().second;
  }
  V& operator[](const std::string& key) {
    if (V* existing = find(key)) return *existing;
    return insert_or_assign(key, V{});
  }

  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  // Iteration yields (key, value) pairs; change values only, never keys.
  auto begin() { return items_.begin(); }
  auto end() { return items_.end(); }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

  friend bool operator==(const OrderedMap& a, const OrderedMap& b) { return a.items_ == b.items_; }

 private:
  std::vector<value_type> items_;
  std::unordered_map<std::string, std::size_t> index_;
};

// Input name ("bom", "fmea", "netlist") to the 64-hex SHA-256 of that file.
using InputHashes = OrderedMap<std::string>;

enum class BaselineStatus { ACTIVE, SUPERSEDED };
std::string_view to_string(BaselineStatus s);
// "active" or "superseded"; any other text throws models::ValueError.
BaselineStatus baseline_status_from_string(std::string_view text);
inline bool operator==(BaselineStatus a, std::string_view b) { return to_string(a) == b; }

inline constexpr const char* MANIFEST_SCHEMA_VERSION = "0.4";
inline constexpr const char* DEFAULT_TOOL_VERSION = TOOL_VERSION;

struct RunRecord {
  std::string run_id;
  std::string timestamp;
  std::string project_id;
  std::string baseline_id;
  long long score = 0;
  std::string verdict;
  long long violation_count = 0;
  std::string tool_version = DEFAULT_TOOL_VERSION;
  std::string config_hash;
  InputHashes input_hashes;
  std::string artifact_path;  // file name inside runs/

  Json to_dict() const;
  static RunRecord from_dict(const Json& data);
  friend bool operator==(const RunRecord&, const RunRecord&) = default;
};

struct BaselineMetadata {
  std::string baseline_id;
  std::string baseline_fingerprint;
  std::string project_id;
  std::string created_at;
  std::string source_run_id;
  BaselineStatus status = BaselineStatus::ACTIVE;
  std::string note;
  std::vector<std::string> run_ids;

  Json to_dict() const;
  // Throws models::ValueError for a status other than "active"/"superseded".
  static BaselineMetadata from_dict(const Json& data);
  friend bool operator==(const BaselineMetadata&, const BaselineMetadata&) = default;
};

struct Manifest {
  std::string schema_version = MANIFEST_SCHEMA_VERSION;
  std::string project_id;
  OrderedMap<RunRecord> runs;
  OrderedMap<BaselineMetadata> baselines;
  std::string latest_run_id;
  std::string latest_baseline_id;

  Json to_dict() const;
  // Throws murdal::Error when `data` is not a JSON object, models::ValueError
  // for a bad baseline status.
  static Manifest from_dict(const Json& data);
  friend bool operator==(const Manifest&, const Manifest&) = default;
};

// run-YYYYMMDD-HHMMSS-hhhhhh, the hex digits taken from SHA-256 of the UTC
// time and microseconds: a pure function of the clock reading. The one
// generator of run ids (the artifact's provisional id included).
std::string generate_run_id(const Clock& clock = system_clock());
std::string generate_run_id_at(TimePoint t);

// B-YYYYMMDD-NNN, one more than the highest of today's (UTC) numbered ids.
// `project_id` is accepted and unused.
std::string generate_baseline_id(const std::string& project_id,
                                 const std::vector<std::string>& existing_baselines,
                                 const Clock& clock = system_clock());

// First 8 hex digits of SHA-256 over the sorted "name=hash" entries joined by "|".
std::string compute_input_fingerprint(const InputHashes& input_hashes);

}  // namespace murdal::state
