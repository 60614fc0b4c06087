// NumberParser against std::from_chars<float> on the tokens text model files
// hold: nanoseconds per token on one core.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "mesh/read/number_parser.h"

namespace {

// Times three ways of turning the same tokens into floats, so their figures compare directly.
// tokens() builds one shared text and the byte range of each token on first use, ahead of the
// timed loop in the benchmark that asks first. Each benchmark then walks the ranges in order and
// hands the sum to DoNotOptimize, without which the compiler could drop the parsing.
struct Tokens {
  std::string text;                            // tokens separated by one space
  std::vector<std::pair<size_t, size_t>> ranges;  // [start, end) of each token
};

// A mix of exporter styles: scientific with 6 digits, fixed with 4 to 6
// decimals, short integers and long fixed values.
const Tokens& tokens() {
  static const Tokens t = [] {
    Tokens out;
    // The fixed seed gives every run of one build the same tokens.
    std::mt19937_64 random(42);
    std::uniform_real_distribution<float> value(-500.0f, 500.0f);
    char buffer[64];
    for (int i = 0; i < 1'000'000; ++i) {
      const float v = value(random);
      std::to_chars_result r{};
      switch (i % 4) {
        case 0: r = std::to_chars(buffer, buffer + 64, v, std::chars_format::scientific, 6); break;
        case 1: r = std::to_chars(buffer, buffer + 64, v, std::chars_format::fixed, 6); break;
        case 2: r = std::to_chars(buffer, buffer + 64, v, std::chars_format::fixed, 4); break;
        // The cast drops the fraction, so -3.7 becomes the token -3.
        default: r = std::to_chars(buffer, buffer + 64, static_cast<int>(v)); break;
      }
      const size_t start = out.text.size();
      out.text.append(buffer, r.ptr);
      // Offsets stay valid when text grows and moves its buffer, which pointers into it would not.
      out.ranges.emplace_back(start, out.text.size());
      out.text += ' ';
    }
    return out;
  }();
  return t;
}

void BM_NumberParser(benchmark::State& state) {
  const Tokens& t = tokens();
  const auto* bytes = reinterpret_cast<const uint8_t*>(t.text.data());
  quenlo::mesh::NumberParser parser;
  for (auto _ : state) {
    float sum = 0;
    for (const auto& [start, end] : t.ranges) sum += parser.parseFloat(bytes, start, end);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(t.ranges.size()));
}
// An iteration parses 1,000,000 tokens, so the milliseconds shown read directly as nanoseconds per
// token.
BENCHMARK(BM_NumberParser)->Unit(benchmark::kMillisecond);

void BM_NumberParserAllowingComma(benchmark::State& state) {
  const Tokens& t = tokens();
  const auto* bytes = reinterpret_cast<const uint8_t*>(t.text.data());
  quenlo::mesh::NumberParser parser;
  for (auto _ : state) {
    float sum = 0;
    for (const auto& [start, end] : t.ranges) sum += parser.parseFloatAllowingComma(bytes, start, end);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(t.ranges.size()));
}
BENCHMARK(BM_NumberParserAllowingComma)->Unit(benchmark::kMillisecond);

void BM_FromChars(benchmark::State& state) {
  const Tokens& t = tokens();
  const char* text = t.text.data();
  for (auto _ : state) {
    float sum = 0;
    for (const auto& [start, end] : t.ranges) {
      // from_chars leaves v untouched when it fails, so such a token would add 0 to the sum.
      float v = 0;
      std::from_chars(text + start, text + end, v);
      sum += v;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(t.ranges.size()));
}
BENCHMARK(BM_FromChars)->Unit(benchmark::kMillisecond);

}  // namespace
