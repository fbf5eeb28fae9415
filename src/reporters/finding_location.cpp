#include "reporters/finding_location.hpp"

#include <utility>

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

FindingLocation file_location(const fs::path& root, const fs::path& file) {
  FindingLocation location;
  const fs::path rel = file.lexically_relative(root);
  location.in_project = !rel.empty() && *rel.begin() != ".." && rel != ".";
  location.path = location.in_project ? rel.generic_string() : file.generic_string();
  return location;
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
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

}  // namespace

InputLocator::InputLocator(const fs::path& project_root, const config::Config& config)
    : InputLocator(project_root, config::resolve_inputs(project_root, config.inputs)) {}

InputLocator::InputLocator(const fs::path& project_root, const config::InputFiles& files)
    : root_(absolute_normal(project_root)) {
  const std::pair<models::SourceInput, const fs::path*> inputs[] = {
      {models::SourceInput::BOM, &files.bom},
      {models::SourceInput::FMEA, &files.fmea},
      {models::SourceInput::NETLIST, &files.netlist}};
  for (const auto& [input, file] : inputs)
    if (!file->empty()) files_.emplace(input, file_location(root_, absolute_normal(*file)));
}

std::optional<FindingLocation> InputLocator::locate(const models::Violation& violation) const {
  auto it = files_.find(violation.source.input);
  if (it == files_.end()) return std::nullopt;
  FindingLocation location = it->second;
  location.row = violation.source.row;
  return location;
}

std::string file_uri(const fs::path& absolute, bool folder) {
  std::string uri = "file://" + percent_encode(absolute.generic_string());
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
