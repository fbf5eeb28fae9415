// The floor under a gate check: the time it takes only to read a project's
// inputs (the BOM and schematic bytes, and every part of the FMEA workbook
// inflated), with no parsing. bench/gate_floor.sh sets `murdal check` beside it.
//   input_floor_bench BOM FMEA SCHEMATIC [RUNS=5]
// Prints the best wall time of RUNS in seconds.
#include <zip.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace {

std::size_t read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in && !in.eof()) throw std::runtime_error(std::string("cannot read ") + path);
  return bytes.size();
}

std::size_t inflate_all(const char* path) {
  int code = 0;
  zip_t* zip = zip_open(path, ZIP_RDONLY, &code);
  if (zip == nullptr) throw std::runtime_error(std::string("cannot open ") + path);
  std::size_t total = 0;
  std::array<char, 1 << 16> buffer;
  const zip_int64_t entries = zip_get_num_entries(zip, 0);
  for (zip_int64_t i = 0; i < entries; ++i) {
    zip_file_t* file = zip_fopen_index(zip, static_cast<zip_uint64_t>(i), 0);
    if (file == nullptr) continue;
    for (zip_int64_t n; (n = zip_fread(file, buffer.data(), buffer.size())) > 0;)
      total += static_cast<std::size_t>(n);
    zip_fclose(file);
  }
  zip_discard(zip);
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s BOM FMEA SCHEMATIC [RUNS=5]\n", argv[0]);
    return 2;
  }
  const int runs = argc > 4 ? std::max(1, std::atoi(argv[4])) : 5;
  double best = 1e9;
  std::size_t bytes = 0;
  try {
    for (int r = 0; r < runs; ++r) {
      auto start = std::chrono::steady_clock::now();
      bytes = read_file(argv[1]) + inflate_all(argv[2]) + read_file(argv[3]);
      std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
      best = std::min(best, took.count());
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  std::printf("%.4f %zu\n", best, bytes);
  return 0;
}
