// Three-component float vector and the axis enumeration.
//
// Vec3 is the corner type of every triangle in the system: plain, 12 bytes,
// passed by value. All operations are pure and allocation-free.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>

namespace quenlo::mesh {

// The three model axes; the raw values 0, 1, 2 are the serialised form.
enum class ModelAxis : int { x = 0, y = 1, z = 2 };

inline constexpr std::array<ModelAxis, 3> allModelAxes{ModelAxis::x, ModelAxis::y, ModelAxis::z};

constexpr int rawValue(ModelAxis axis) { return static_cast<int>(axis); }

// Nothing for any integer other than 0, 1, 2 (negative ones included).
constexpr std::optional<ModelAxis> modelAxisFromRawValue(int raw) {
  if (raw < 0 || raw > 2) return std::nullopt;
  return static_cast<ModelAxis>(raw);
}

struct Vec3 {
  float x = 0, y = 0, z = 0;

  constexpr float& operator[](ModelAxis axis) {
    return axis == ModelAxis::x ? x : axis == ModelAxis::y ? y : z;
  }
  constexpr float operator[](ModelAxis axis) const {
    return axis == ModelAxis::x ? x : axis == ModelAxis::y ? y : z;
  }

  constexpr float dot(Vec3 o) const { return x * o.x + y * o.y + z * o.z; }
  constexpr Vec3 cross(Vec3 o) const {
    return {y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x};
  }
  float length() const { return std::sqrt(dot(*this)); }
  // Length of (other - self).
  float distance(Vec3 other) const;
  // Self divided by its length when the squared length is > 0; otherwise self
  // unchanged (the zero vector stays zero).
  Vec3 normalizedOrZero() const;

  // Componentwise comparison: NaN is unequal to itself, -0 equals +0.
  friend constexpr bool operator==(Vec3 a, Vec3 b) { return a.x == b.x && a.y == b.y && a.z == b.z; }
};

constexpr Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
constexpr Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
constexpr Vec3 operator-(Vec3 a) { return {-a.x, -a.y, -a.z}; }
constexpr Vec3 operator*(Vec3 a, float f) { return {a.x * f, a.y * f, a.z * f}; }
constexpr Vec3 operator*(float f, Vec3 a) { return {a.x * f, a.y * f, a.z * f}; }
constexpr Vec3 operator/(Vec3 a, float f) { return {a.x / f, a.y / f, a.z / f}; }
constexpr Vec3& operator+=(Vec3& a, Vec3 b) { return a = a + b; }
constexpr Vec3& operator-=(Vec3& a, Vec3 b) { return a = a - b; }
constexpr Vec3& operator*=(Vec3& a, float f) { return a = a * f; }

constexpr float dot(Vec3 a, Vec3 b) { return a.dot(b); }
constexpr Vec3 cross(Vec3 a, Vec3 b) { return a.cross(b); }
inline float length(Vec3 a) { return a.length(); }
inline float distance(Vec3 a, Vec3 b) { return a.distance(b); }
inline Vec3 normalizedOrZero(Vec3 a) { return a.normalizedOrZero(); }

inline float Vec3::distance(Vec3 other) const { return (other - *this).length(); }

inline Vec3 Vec3::normalizedOrZero() const {
  const float squared = dot(*this);
  if (!(squared > 0)) return *this;
  return *this / std::sqrt(squared);
}

// Componentwise minimum and maximum in which a NaN component of `b` never
// replaces the component of `a` (and a NaN in `a` is replaced by `b`).
inline Vec3 minIgnoringNaN(Vec3 a, Vec3 b) {
  return {b.x < a.x || a.x != a.x ? b.x : a.x, b.y < a.y || a.y != a.y ? b.y : a.y,
          b.z < a.z || a.z != a.z ? b.z : a.z};
}
inline Vec3 maxIgnoringNaN(Vec3 a, Vec3 b) {
  return {b.x > a.x || a.x != a.x ? b.x : a.x, b.y > a.y || a.y != a.y ? b.y : a.y,
          b.z > a.z || a.z != a.z ? b.z : a.z};
}

}  // namespace quenlo::mesh
