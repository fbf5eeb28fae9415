// Where a finding points in the project's inputs, for the reports that link
// findings to files in a CI system (SARIF, JUnit, Code Quality): the input
// file relative to the folder the CI system reads paths from (the repository
// root when the project lies in a git work tree, else the project folder) and
// the BOM line, FMEA sheet row or schematic line of the record the finding is
// about. Also how the composed verdict treated each finding: waived, blocking
// or neither.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "config/loader.hpp"
#include "models/canonical.hpp"

namespace murdal::reporters {

// The folder report paths are relative to.
struct PathBase {
  enum class Kind {
    PROJECT,     // the project folder itself
    REPOSITORY,  // the git work tree that holds the project folder
    GIVEN,       // set by hand: the project folder lies at `prefix` below it
  };
  Kind kind = Kind::PROJECT;
  // The project folder's path below the base, '/'-separated; "" for the base itself.
  std::string prefix;
  // The base, absolute; empty when a given prefix is not the tail of the project's path.
  std::filesystem::path folder;
};

// The git work tree holding the project folder (the nearest folder, from the
// project folder up, that holds a `.git` directory or a worktree's `.git`
// file), else the project folder. Nothing is run and nothing is written.
PathBase find_path_base(const std::filesystem::path& project_root);

// The base when the project folder's place below it is given by hand
// ("hw/board"; "" or "." for the base itself). Throws Error for an absolute
// prefix or one that climbs with "..".
PathBase given_path_base(const std::filesystem::path& project_root, const std::string& prefix);

struct FindingLocation {
  // The input with '/' separators: relative to the base when the file lies
  // inside it, else absolute.
  std::string path;
  bool relative = false;
  std::size_t row = 0;  // BOM line, FMEA sheet row or schematic line; 0 for the file as a whole
};

// A waiver that covered a finding in the composed verdict.
struct WaivedFinding {
  std::string waiver_id;
  std::string rationale;
};
// Keyed by finding key.
using WaivedFindings = std::map<std::string, WaivedFinding>;

// How the composed gate verdict treated the findings.
struct GateOutcome {
  models::GateVerdict verdict = models::GateVerdict::PASS;  // the composed verdict
  WaivedFindings waived;
  // Checks whose warnings failed the run (the gate's fail_on checks).
  std::vector<std::string> fail_on_checks;
  // The blocking reasons' text forms, in order.
  std::vector<std::string> blocking_reasons;

  const WaivedFinding* waiver_of(const models::Violation& v) const;
  // An unwaived error, or a warning of a check that failed the run.
  bool blocks(const models::Violation& v) const;
};

class InputLocator {
 public:
  // `project_root` as the check was given it; the input paths are the
  // configuration's, resolved against it as the gate check resolves them.
  InputLocator(const std::filesystem::path& project_root, const config::Config& config,
               const PathBase& base = {});
  // The same on input files already resolved (the gate check's).
  InputLocator(const std::filesystem::path& project_root, const config::InputFiles& files,
               const PathBase& base = {});

  // Empty when the finding has no source (read back from a stored run) or
  // its input is not configured.
  std::optional<FindingLocation> locate(const models::Violation& violation) const;
  // The same for any record's source (a component a finding names beside its own row).
  std::optional<FindingLocation> locate(const models::SourceRow& source) const;

  // The project folder, absolute and without "." or ".." parts.
  const std::filesystem::path& project_root() const { return root_; }

 private:
  FindingLocation file_location(const std::filesystem::path& file) const;

  std::filesystem::path root_;
  PathBase base_;
  std::map<models::SourceInput, FindingLocation> files_;
};

// "file://" and the absolute path, percent-encoded; a folder's ends in '/'.
std::string file_uri(const std::filesystem::path& absolute, bool folder = false);

// A relative path ('/' separators) percent-encoded as a URI reference.
std::string relative_uri(const std::string& path);

// "bom.csv line 23", "dfmea.xlsx row 7", "board.kicad_sch".
std::string describe(const FindingLocation& location, models::SourceInput input);

}  // namespace murdal::reporters
