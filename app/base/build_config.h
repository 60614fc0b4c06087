// Values chosen when the build is configured (cmake -DQUENLO_...), compiled
// into the program: the version, the product page, the support address and
// the update feed with its public key.
#pragma once

#include <QString>

#include <span>
#include <string_view>

namespace quenlo::app {

// The keys of the build configuration.
inline constexpr std::string_view kVersionKey = "version";
inline constexpr std::string_view kProductPageKey = "productPage";
inline constexpr std::string_view kSupportAddressKey = "supportAddress";
inline constexpr std::string_view kUpdateFeedKey = "updateFeed";
inline constexpr std::string_view kUpdatePublicKeyKey = "updatePublicKey";

// One value of a generated table (see app/build_config.cmake).
struct BuildConfigEntry {
  const char* key;
  const char* value;
};

// The value of `key`, UTF-8, with spaces and tabs at both ends removed (line
// breaks stay); "" for a key the build does not know.
QString buildConfigString(std::string_view key);

// The same lookup in another table.
QString buildConfigString(std::span<const BuildConfigEntry> table, std::string_view key);

}  // namespace quenlo::app
