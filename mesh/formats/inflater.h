// Raw-deflate (RFC 1951) decoder with a one-call-at-a-time contract: an input
// slice in, an output buffer out, the bytes consumed and produced, a finish
// flag, and the outcomes ok, end of stream and error.
//
// zlib with window bits -15 (no zlib header or trailer). zlib's Z_BUF_ERROR
// only says that the call could make no progress; it is reported as ok with
// nothing consumed or produced, never as an error. zlib consumes exactly the
// bytes of the deflate stream, so the input after its end is left untouched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace quenlo::mesh {

class Inflater final {
 public:
  enum class Status { ok, end, error, outOfMemory };

  struct Step {
    size_t consumed = 0;
    size_t produced = 0;
    Status status = Status::ok;
  };

  // Nothing when the decoder cannot be created.
  static std::unique_ptr<Inflater> create();
  ~Inflater();
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // One decoder call. `finish` tells the decoder no more input will come.
  // Sizes above 1 GiB are taken 1 GiB at a time (the caller sees a partial
  // step).
  Step process(const uint8_t* input, size_t inputSize, uint8_t* output, size_t outputSize,
               bool finish);

 private:
  Inflater();
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace quenlo::mesh
