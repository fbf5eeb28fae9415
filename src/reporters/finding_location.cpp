/*
 * Names the input files and rows that findings point at, as paths a CI system can resolve. A
 * PathBase comes first, found by walking up to a .git entry or given by hand. An InputLocator
 * built on it works out the configured inputs' locations once and keeps them in a map, so locating
 * a finding is mostly a lookup plus its row. Paths pass through absolute_normal before they are
 * compared, because below() compares them part by part and does not consult the disk.
 */
#include "reporters/finding_location.hpp"

#include <algorithm>
#include <utility>

#include "platform/error.hpp"

namespace murdal::reporters {

namespace {

namespace fs = std::filesystem;

// Absolute and without "." or ".." parts; symbolic links are kept, so a
// linked input is named where the project shows it.
fs::path absolute_normal(const fs::path& path) {
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  abs = (ec ? path : abs).lexically_normal();
  // "/a/b/" to "/a/b", so paths below it compare part by part.
  if (!abs.has_filename() && abs.has_relative_path()) abs = abs.parent_path();
  return abs;
}

// `file` below `folder` ('/' separators), or nothing when it lies elsewhere.
std::optional<std::string> below(const fs::path& folder, const fs::path& file) {
  // An unknown base (a given prefix that did not match) has an empty folder, and nothing counts as
  // lying below it.
  if (folder.empty()) return std::nullopt;
  const fs::path rel = file.lexically_relative(folder);
  // The relative path is empty when the roots differ and starts with ".." when the file lies
  // outside: /a/b seen from /a/c is ../b.
  if (rel.empty() || *rel.begin() == "..") return std::nullopt;
  if (rel == ".") return std::string();
  return rel.generic_string();
}

// The slash goes in only between two non-empty parts; a leading one would turn "bom.csv" into an
// absolute path.
std::string joined(const std::string& prefix, const std::string& rest) {
  if (prefix.empty()) return rest;
  if (rest.empty()) return prefix;
  return prefix + "/" + rest;
}

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~' || c == '/';
}

// Every byte outside the unreserved characters and '/' as %XX.
std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (is_unreserved(c)) {
      out += static_cast<char>(c);
    } else {
      // Works byte by byte, so a space (0x20) becomes %20 and a two-byte UTF-8 character becomes
      // two escapes.
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

}  // namespace

// With .git in /w/repo and the project at /w/repo/hw/board, the walk stops at /w/repo and the
// prefix is "hw/board".
PathBase find_path_base(const fs::path& project_root) {
  const fs::path root = absolute_normal(project_root);
  for (fs::path dir = root;; dir = dir.parent_path()) {
    // An error while looking counts as no .git here, and the walk goes on upwards.
    std::error_code ec;
    // A directory in a clone, a file ("gitdir: ...") in a worktree or submodule.
    if (fs::exists(dir / ".git", ec))
      return {PathBase::Kind::REPOSITORY, below(dir, root).value_or(""), dir};
    // The file system root is its own parent, which ends the walk.
    if (dir == dir.parent_path()) break;
  }
  return {PathBase::Kind::PROJECT, "", root};
}

PathBase given_path_base(const fs::path& project_root, const std::string& prefix) {
  // Normalizing before the check lets "hw/../board" pass as "board", while "hw/../.." becomes ".."
  // and is refused.
  const fs::path given = fs::path(prefix).lexically_normal();
  if (given.is_absolute() || (!given.empty() && *given.begin() == ".."))
    throw Error("a path inside the repository, relative to its root, is needed: " + prefix);
  std::string text = given.generic_string();
  if (text == ".") text.clear();
  while (text.ends_with('/')) text.pop_back();
  PathBase base{PathBase::Kind::GIVEN, text, {}};
  // The base is known when the prefix is the tail of the project's own path.
  fs::path folder = absolute_normal(project_root);
  const fs::path parts(text);
  // Compares from the last part backwards, climbing one folder per match: "hw/board" against
  // /w/repo/hw/board leaves /w/repo. On a mismatch the folder stays empty but the prefix still
  // applies to project files.
  for (auto part = parts.end(); !text.empty() && part != parts.begin();) {
    --part;
    if (folder.filename() != *part) return base;
    folder = folder.parent_path();
  }
  base.folder = folder;
  return base;
}

// The pointer refers into `waived`, so it must not outlive this outcome or its entry.
const WaivedFinding* GateOutcome::waiver_of(const models::Violation& v) const {
  auto it = waived.find(v.finding_key);
  return it == waived.end() ? nullptr : &it->second;
}

// The waiver is looked at first, so a waived error does not block. The fail_on list counts only
// once the composed verdict is FAIL.
bool GateOutcome::blocks(const models::Violation& v) const {
  if (waiver_of(v)) return false;
  if (v.severity == models::ViolationSeverity::ERROR) return true;
  return verdict == models::GateVerdict::FAIL &&
         std::find(fail_on_checks.begin(), fail_on_checks.end(), v.check_id) !=
             fail_on_checks.end();
}

InputLocator::InputLocator(const fs::path& project_root, const config::Config& config,
                           const PathBase& base)
    : InputLocator(project_root, config::resolve_inputs(project_root, config.inputs), base) {}

InputLocator::InputLocator(const fs::path& project_root, const config::InputFiles& files,
                           const PathBase& base)
    : root_(absolute_normal(project_root)), base_(base) {
  const std::pair<models::SourceInput, const fs::path*> inputs[] = {
      {models::SourceInput::BOM, &files.bom},
      {models::SourceInput::FMEA, &files.fmea},
      {models::SourceInput::NETLIST, &files.netlist}};
  for (const auto& [input, file] : inputs)
    if (!file->empty()) files_.emplace(input, file_location(absolute_normal(*file)));
}

// With the project at /w/repo/hw and the base at /w/repo, the project's bom.csv is "hw/bom.csv",
// /w/repo/lib/x.csv is "lib/x.csv", and /other/x.csv stays absolute with `relative` false.
FindingLocation InputLocator::file_location(const fs::path& file) const {
  FindingLocation location;
  std::optional<std::string> rel;
  // Files of the project are named from it; others from the base when they lie in it.
  if (auto in_project = below(root_, file); in_project && !in_project->empty())
    rel = joined(base_.prefix, *in_project);
  else if (auto in_base = below(base_.folder, file); in_base && !in_base->empty())
    rel = in_base;
  location.relative = rel.has_value();
  location.path = rel ? *rel : file.generic_string();
  return location;
}

std::optional<FindingLocation> InputLocator::locate(const models::Violation& violation) const {
  return locate(violation.source);
}

std::optional<FindingLocation> InputLocator::locate(const models::SourceRow& source) const {
  auto it = files_.find(source.input);
  if (it == files_.end()) return std::nullopt;
  // A record that names its own file overrides the configured one; the map entry then only shows
  // that the input is configured.
  FindingLocation location =
      source.file.empty() ? it->second : file_location(absolute_normal(source.file));
  location.row = source.row;
  return location;
}

std::string file_uri(const fs::path& absolute, bool folder) {
  std::string uri = "file://" + percent_encode(absolute.generic_string());
  // Without the final slash, resolving a relative reference against this URI would drop the
  // folder's last part.
  if (folder && !uri.ends_with('/')) uri += '/';
  return uri;
}

std::string relative_uri(const std::string& path) { return percent_encode(path); }

std::string describe(const FindingLocation& location, models::SourceInput input) {
  if (location.row == 0) return location.path;
  const char* unit = input == models::SourceInput::FMEA ? " row " : " line ";
  return location.path + unit + std::to_string(location.row);
}

}  // namespace murdal::reporters
