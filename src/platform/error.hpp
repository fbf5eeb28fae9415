// Error types shared by every module. Each module derives its own error type
// from murdal::Error; a missing input file is FileNotFoundError everywhere.
#pragma once

#include <stdexcept>
#include <string>

namespace murdal {

class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class FileNotFoundError : public Error {
 public:
  explicit FileNotFoundError(const std::string& filepath)
      : Error("File not found: " + filepath), filepath_(filepath) {}
  const std::string& filepath() const { return filepath_; }

 private:
  std::string filepath_;
};

// An input asks for more derived work (pairs, connections, copied text, rule
// results) than a budget far above any real project allows. The run stops
// rather than exhaust memory or time; the message names the input and the
// limit.
class LimitExceededError : public Error {
 public:
  using Error::Error;
};

}  // namespace murdal
