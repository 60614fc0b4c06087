// RawInput fixtures for the XML reader tests: a byte string delivered whole,
// one byte per read, or in pseudo-random read sizes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <string_view>

#include "mesh/read/raw_input.h"

namespace quenlo::mesh::testing {

enum class ReadPattern { whole, oneByte, random };

inline const char* readPatternName(ReadPattern p) {
  switch (p) {
    case ReadPattern::whole: return "whole";
    case ReadPattern::oneByte: return "oneByte";
    case ReadPattern::random: return "random";
  }
  return "";
}

// Each read copies from offset_ onwards and returns 0 once the data is used up. The generator has
// a fixed seed, so the same calls split the data in the same way on every run.
class StringInput final : public quenlo::mesh::RawInput {
 public:
  StringInput(std::string data, ReadPattern pattern, size_t maxRandomChunk = 97)
      : data_(std::move(data)), pattern_(pattern), maxChunk_(maxRandomChunk) {}

  size_t read(uint8_t* buffer, size_t size) override {
    size_t left = data_.size() - offset_;
    size_t n = std::min(size, left);
    if (pattern_ == ReadPattern::oneByte) n = std::min<size_t>(n, 1);
    // The lower bound of 1 keeps a read before the end from returning 0, which would look like the
    // end. maxChunk_ must therefore be at least 1.
    if (pattern_ == ReadPattern::random && n > 0)
      n = std::min(n, std::uniform_int_distribution<size_t>(1, maxChunk_)(rng_));
    std::memcpy(buffer, data_.data() + offset_, n);
    offset_ += n;
    ++reads;
    return n;
  }

  size_t offset() const { return offset_; }
  // Counts every call, including the one that returns 0 at the end.
  size_t reads = 0;

 private:
  std::string data_;
  ReadPattern pattern_;
  size_t maxChunk_;
  size_t offset_ = 0;
  std::mt19937 rng_{12345};
};

// A new ReadPattern has to be added here by hand, or loops over this array miss it.
inline constexpr ReadPattern allReadPatterns[] = {ReadPattern::whole, ReadPattern::oneByte,
                                                  ReadPattern::random};

}  // namespace quenlo::mesh::testing
