/*
 * Turns a file's size and extension into the memory a batch item asks for; the overload that only
 * gets a path takes the size from stat and leaves the arithmetic to the other.
 */
#include "core/batch/batch_estimate.h"

#include <sys/stat.h>

#include <algorithm>
#include <string>

namespace quenlo::core::BatchRunner {

namespace {

constexpr int64_t oneMiB = 1'048'576;

int64_t fileSize(const std::filesystem::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return 0;
  return st.st_size > 0 ? int64_t(st.st_size) : 0;
}

// Bytes of memory per byte of file: archives 10, 3MF 6, STL 3, others 2.
int64_t factorOf(const std::filesystem::path& file) {
  std::string extension = file.extension().native();
  if (!extension.empty()) extension.erase(0, 1);
  for (char& c : extension)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  if (extension == "zip") return 10;
  if (extension == "3mf") return 6;
  if (extension == "stl") return 3;
  return 2;
}

}  // namespace

int64_t estimatedBytes(const std::filesystem::path& file, int64_t capacity) {
  return estimatedBytes(fileSize(file), file, capacity);
}

int64_t estimatedBytes(int64_t size, const std::filesystem::path& file, int64_t capacity) {
  int64_t product = 0;
  // Checked multiplication, because a signed overflow would be undefined behaviour.
  if (__builtin_mul_overflow(std::max<int64_t>(size, 0), factorOf(file), &product))
    return capacity;
  // A 100,000-byte zip gives 1,000,000, raised to 1,048,576; with a capacity of 500,000 the result
  // is 500,000.
  return std::min(std::max(product, oneMiB), capacity);
}

}  // namespace quenlo::core::BatchRunner
