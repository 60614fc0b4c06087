// The depth-stencil configurations a frame asks for. The backend keeps one
// state per distinct key:
//   invert(mask): compare always, keep on stencil fail, invert on depth fail
//                 and on pass, read mask 0xFF, write mask `mask`;
//   equal(mask):  compare equal with the reference, keep everything, read
//                 mask `mask`, write mask 0;
//   none:         no stencil test or write.
// Depth compares less-or-equal when depthTest is set, always otherwise (so
// writes still happen with the test off).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace quenlo::render {

struct StencilMode {
  enum class Kind : uint8_t { none, invert, equal };
  Kind kind = Kind::none;
  uint8_t mask = 0;  // 0 for none

  static constexpr StencilMode none() { return {}; }
  static constexpr StencilMode invert(uint8_t mask) { return {Kind::invert, mask}; }
  static constexpr StencilMode equal(uint8_t mask) { return {Kind::equal, mask}; }

  friend constexpr bool operator==(const StencilMode&, const StencilMode&) = default;
};

struct DepthStencilKey {
  bool depthTest = false;
  bool depthWrite = false;
  StencilMode stencil;

  friend constexpr bool operator==(const DepthStencilKey&, const DepthStencilKey&) = default;
};

}  // namespace quenlo::render

template <>
struct std::hash<quenlo::render::DepthStencilKey> {
  std::size_t operator()(const quenlo::render::DepthStencilKey& k) const noexcept {
    return static_cast<std::size_t>(k.depthTest) | static_cast<std::size_t>(k.depthWrite) << 1 |
           static_cast<std::size_t>(k.stencil.kind) << 2 |
           static_cast<std::size_t>(k.stencil.mask) << 4;
  }
};
