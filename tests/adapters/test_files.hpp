// Scratch files for reader tests: each test gets its own folder under the
// GoogleTest temporary directory.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "../support/temp_files.hpp"

namespace murdal::testing_files {

inline std::filesystem::path scratch_dir() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "." + info->name();
  for (char& c : name)
    if (c == '/') c = '_';
  auto dir = std::filesystem::path(::testing::TempDir()) / "murdal_adapters" / name;
  std::filesystem::create_directories(dir);
  return dir;
}

inline std::filesystem::path write_file(std::string_view file_name, std::string_view bytes) {
  auto path = scratch_dir() / file_name;
  murdal::testing::write_text(path, bytes);
  return path;
}

}  // namespace murdal::testing_files
