/*
 * Looks up a key in the table generated at build time, or in a given one, and returns the value
 * without surrounding spaces and tabs.
 */
#include "app/base/build_config.h"

#include "app_build_config_values.h"

namespace quenlo::app {

QString buildConfigString(std::string_view key) {
  return buildConfigString(generated::kBuildConfig, key);
}

QString buildConfigString(std::span<const BuildConfigEntry> table, std::string_view key) {
  // The first matching entry wins, and a value of blanks alone comes back empty, like a missing
  // key.
  for (const BuildConfigEntry& entry : table) {
    if (key != entry.key) continue;
    std::string_view value = entry.value;
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!value.empty() && blank(value.front())) value.remove_prefix(1);
    while (!value.empty() && blank(value.back())) value.remove_suffix(1);
    return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
  }
  return {};
}

}  // namespace quenlo::app
