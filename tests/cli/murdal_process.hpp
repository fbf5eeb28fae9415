// Runs the built `murdal` binary as a user would: arguments quoted for the
// shell, standard output and error captured.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../support/temp_files.hpp"

namespace murdal::testing {

struct Outcome {
  int status = -1;
  std::string out, err;
};

inline std::string shell_quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

inline std::string murdal_path() { return std::string(MURDAL_BINARY_DIR) + "/murdal"; }

inline Outcome run_murdal(const std::vector<std::string>& args) {
  TempDir capture;
  const auto out = capture.path() / "out", err = capture.path() / "err";
  std::string command = shell_quoted(murdal_path());
  for (const auto& a : args) command += " " + shell_quoted(a);
  command += " >" + shell_quoted(out.string()) + " 2>" + shell_quoted(err.string()) + " </dev/null";
  const int raw = std::system(command.c_str());
  Outcome o;
  o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  o.out = read_text(out);
  o.err = read_text(err);
  return o;
}

// Runs `murdal ARGS` in `cwd`, ARGS given as a shell command line.
inline Outcome run_murdal_in(const std::string& args, const std::filesystem::path& cwd) {
  TempDir capture;
  const auto out = capture.path() / "out", err = capture.path() / "err";
  const std::string command =
      "cd " + shell_quoted(cwd.string()) + " && " + shell_quoted(murdal_path()) + " " + args +
      " >" + shell_quoted(out.string()) + " 2>" + shell_quoted(err.string()) + " </dev/null";
  const int raw = std::system(command.c_str());
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_text(out), read_text(err)};
}

}  // namespace murdal::testing
