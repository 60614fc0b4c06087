#include "mesh/write/float_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

#include "mesh/memory.h"

namespace quenlo::mesh {

namespace {

constexpr float kPlainLimit = 16777216.0f;  // 2^24

}  // namespace

char* writeFloatText(float x, char* out) {
  if (std::isnan(x)) {
    std::memcpy(out, "nan", 3);
    return out + 3;
  }
  // 0.0001f is the float nearest 1e-4: every smaller magnitude has shortest
  // digits with a decimal exponent of -5 or less. In the plain range the
  // shortest fixed text has the same significant digits as the shortest
  // exponent form (the integer part of a float up to 2^24 is exact), and it
  // never ends in ".0"; zeros come out as "0" and "-0".
  const float magnitude = std::fabs(x);
  const bool plain = x == 0 || (magnitude >= 0.0001f && magnitude <= kPlainLimit);
  return std::to_chars(out, out + maxFloatTextLength, x,
                       plain ? std::chars_format::fixed : std::chars_format::scientific)
      .ptr;
}

std::string floatText(float x) {
  char buffer[maxFloatTextLength];
  return std::string(buffer, writeFloatText(x, buffer));
}

OutputBuffer::OutputBuffer(size_t expectedBytes)
    : staging_(std::make_unique_for_overwrite<uint8_t[]>(stagingBytes)) {
  passLargeAllocation(int64_t(expectedBytes));
  try {
    out_.reserve(expectedBytes);
  } catch (const std::bad_alloc&) {
    // The estimate is an upper bound; the block grows as needed instead.
    out_.reserve(stagingBytes);
  } catch (const std::length_error&) {
    out_.reserve(stagingBytes);
  }
  adviseHugePages(out_.data(), out_.capacity());
}

void OutputBuffer::flush() {
  out_.insert(out_.end(), staging_.get(), staging_.get() + staged_);
  staged_ = 0;
}

void OutputBuffer::append(const void* bytes, size_t n) {
  if (n == 0) return;
  flush();
  const auto* first = static_cast<const uint8_t*>(bytes);
  out_.insert(out_.end(), first, first + n);
}

std::vector<uint8_t> OutputBuffer::take() {
  flush();
  std::vector<uint8_t> result = std::move(out_);
  out_.clear();
  return result;
}

void TextOut::append(std::string_view text) {
  while (text.size() > OutputBuffer::stagingBytes) {
    append(text.substr(0, OutputBuffer::stagingBytes));
    text.remove_prefix(OutputBuffer::stagingBytes);
  }
  uint8_t* at = buffer_.room(text.size());
  std::memcpy(at, text.data(), text.size());
  buffer_.advance(text.size());
}

void TextOut::appendInteger(int64_t value) {
  char* at = reinterpret_cast<char*>(buffer_.room(24));
  buffer_.advance(size_t(std::to_chars(at, at + 24, value).ptr - at));
}

}  // namespace quenlo::mesh
