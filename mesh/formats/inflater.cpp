/*
 * Decodes a raw deflate stream step by step with zlib. The factory sets up the decoder state, and
 * each later call points that state at the caller's buffers, runs it once and reports how far it
 * got, so a stream is decoded by repeated calls on one object.
 */
#include "mesh/formats/inflater.h"

#include <zlib.h>

#include <algorithm>

namespace quenlo::mesh {

struct Inflater::State {
  z_stream zs{};
};

namespace {
constexpr size_t kMaxCallBytes = size_t(1) << 30;
}

Inflater::Inflater() : state_(std::make_unique<State>()) {}

Inflater::~Inflater() {
  if (state_) inflateEnd(&state_->zs);
}

std::unique_ptr<Inflater> Inflater::create() {
  std::unique_ptr<Inflater> inflater(new Inflater());
  if (inflateInit2(&inflater->state_->zs, -15) != Z_OK) {
    // Dropping the state keeps the destructor from calling inflateEnd on a stream whose setup
    // failed.
    inflater->state_.reset();
    return nullptr;
  }
  return inflater;
}

Inflater::Step Inflater::process(const uint8_t* input, size_t inputSize, uint8_t* output,
                                 size_t outputSize, bool finish) {
  z_stream& zs = state_->zs;
  // zlib counts in uInt, so a 3 GiB input is offered as 1 GiB here.
  const uInt in = uInt(std::min(inputSize, kMaxCallBytes));
  const uInt out = uInt(std::min(outputSize, kMaxCallBytes));
  zs.next_in = const_cast<Bytef*>(input);
  zs.avail_in = in;
  zs.next_out = output;
  zs.avail_out = out;
  // A finish that is only partial (the input was cut to 1 GiB) is no finish.
  const int rc = inflate(&zs, finish && in == inputSize ? Z_FINISH : Z_NO_FLUSH);
  Step step;
  step.consumed = in - zs.avail_in;
  step.produced = out - zs.avail_out;
  zs.next_in = nullptr;
  zs.avail_in = 0;
  switch (rc) {
    case Z_OK:
    // Under Z_FINISH zlib returns this even after progress if the stream has not ended, so the
    // counts tell what moved.
    case Z_BUF_ERROR:
      step.status = Status::ok;
      break;
    case Z_STREAM_END:
      step.status = Status::end;
      break;
    case Z_MEM_ERROR:
      step.status = Status::outOfMemory;
      break;
    default:
      step.status = Status::error;
      break;
  }
  return step;
}

}  // namespace quenlo::mesh
