// Where a finding points in the project's inputs, for the reports that link
// findings to files in a CI system (SARIF, JUnit): the input file relative to
// the project folder and the BOM line or FMEA sheet row of the record the
// finding is about. Also the waivers a gate check applied, by finding key.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "config/loader.hpp"
#include "models/canonical.hpp"

namespace murdal::reporters {

struct FindingLocation {
  // The input with '/' separators: relative to the project folder when the
  // file lies inside it, else absolute.
  std::string path;
  bool in_project = false;
  std::size_t row = 0;  // BOM line or FMEA sheet row; 0 for the file as a whole
};

// A waiver that covered a finding in the composed verdict.
struct WaivedFinding {
  std::string waiver_id;
  std::string rationale;
};
// Keyed by finding key.
using WaivedFindings = std::map<std::string, WaivedFinding>;

class InputLocator {
 public:
  // `project_root` as the check was given it; the input paths are the
  // configuration's, resolved against it as the gate check resolves them.
  InputLocator(const std::filesystem::path& project_root, const config::Config& config);
  // The same on input files already resolved (the gate check's).
  InputLocator(const std::filesystem::path& project_root, const config::InputFiles& files);

  // Empty when the finding has no source (read back from a stored run) or
  // its input is not configured.
  std::optional<FindingLocation> locate(const models::Violation& violation) const;

  // The project folder, absolute and without "." or ".." parts.
  const std::filesystem::path& project_root() const { return root_; }

 private:
  std::filesystem::path root_;
  std::map<models::SourceInput, FindingLocation> files_;
};

// "file://" and the absolute path, percent-encoded; a folder's ends in '/'.
std::string file_uri(const std::filesystem::path& absolute, bool folder = false);

// A relative path ('/' separators) percent-encoded as a URI reference.
std::string relative_uri(const std::string& path);

// "bom.csv line 23", "dfmea.xlsx row 7", "board.kicad_sch".
std::string describe(const FindingLocation& location, models::SourceInput input);

}  // namespace murdal::reporters
