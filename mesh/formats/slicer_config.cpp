/*
 * Turns the start and end events of an XML settings file into records, per object, of which parts
 * are hidden and which are model. SlicerConfigHandler gathers one part from its start tag on and
 * stores it in parts at the end tag, as a range of ids or as a listed component. SlicerParts joins
 * such results with merge and answers role for single components. A part type that is missing or
 * not known counts as model.
 */
#include "mesh/formats/slicer_config.h"

#include <cstdint>
#include <limits>

namespace quenlo::mesh {

namespace {

// Length of the whitespace or line-break character at the front (or, with
// `back`, at the end) of `s`; 0 when there is none. ASCII whitespace and the
// Unicode space separators and line breaks in UTF-8.
size_t spaceLength(std::string_view s, bool back) {
  static constexpr std::string_view multiByte[] = {
      "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
      "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
      "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
      "\xE3\x80\x80"};
  if (s.empty()) return 0;
  const char c = back ? s.back() : s.front();
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  for (std::string_view m : multiByte) {
    if (back ? s.ends_with(m) : s.starts_with(m)) return m.size();
  }
  return 0;
}

std::string_view trimmed(std::string_view s) {
  while (size_t n = spaceLength(s, false)) s.remove_prefix(n);
  while (size_t n = spaceLength(s, true)) s.remove_suffix(n);
  return s;
}

std::optional<std::string_view> valueOf(const XmlAttributeDictionary& attributes, std::string_view key) {
  auto it = attributes.find(key);
  if (it == attributes.end()) return std::nullopt;
  return std::string_view(it->second);
}

// Trimmed, an optional sign and one or more digits, within 32 bits.
std::optional<int> intValue(const XmlAttributeDictionary& attributes, std::string_view key) {
  std::optional<std::string_view> raw = valueOf(attributes, key);
  if (!raw) return std::nullopt;
  std::string_view s = trimmed(*raw);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  int64_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    // Tested after each digit, so a long run cannot overflow int64_t. 2147483648 passes here
    // because with a minus sign it is the lowest int32_t; without one it is refused below.
    if (value > int64_t{std::numeric_limits<int32_t>::max()} + 1) return std::nullopt;
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<int32_t>::max()) return std::nullopt;
  return static_cast<int>(value);
}

}  // namespace

// The lookup is exact and the names are in lower case, so a path has to be lower-cased before it
// is looked up.
const std::set<std::string, std::less<>>& slicerConfigEntryNames() {
  static const std::set<std::string, std::less<>> names{"metadata/model_settings.config",
                                                        "metadata/slic3r_pe_model.config"};
  return names;
}

PartRole partRoleForSlicerType(std::optional<std::string_view> value) {
  static constexpr std::string_view hiddenNames[] = {
      "modifier_part", "negative_part",    "support_blocker", "ParameterModifier", "NegativeVolume",
      "SupportBlocker", "1",               "support_enforcer", "SupportEnforcer"};
  if (!value) return PartRole::model;
  const std::string_view v = trimmed(*value);
  for (std::string_view name : hiddenNames) {
    if (v == name) return PartRole::hidden;
  }
  return PartRole::model;
}

// A component list replaces the earlier one of the same object, since role relies on positions
// within one list, while hidden ranges add up.
void SlicerParts::merge(const SlicerParts& entry) {
  for (const auto& [id, list] : entry.components) components[id] = list;
  for (const auto& [id, ranges] : entry.hiddenRanges) {
    std::vector<InclusiveRange>& mine = hiddenRanges[id];
    mine.insert(mine.end(), ranges.begin(), ranges.end());
  }
  firstById.clear();
}

// Position decides first, because one id can be listed twice with different roles: in the list (5,
// model), (5, hidden), component 1 with id 5 is hidden. When the id at that position differs, the
// first entry with the id counts, found in an index built on first use. Later changes to
// components have to go through merge, which clears that index.
PartRole SlicerParts::role(int objectId, size_t componentIndex, int componentObjectId) {
  auto listed = components.find(objectId);
  if (listed == components.end()) return PartRole::model;
  const std::vector<std::pair<int, PartRole>>& list = listed->second;
  if (componentIndex < list.size() && list[componentIndex].first == componentObjectId)
    return list[componentIndex].second;
  auto cached = firstById.find(objectId);
  if (cached == firstById.end()) {
    std::map<int, PartRole> first;
    for (const auto& [partId, partRole] : list) first.emplace(partId, partRole);
    cached = firstById.emplace(objectId, std::move(first)).first;
  }
  auto found = cached->second.find(componentObjectId);
  return found == cached->second.end() ? PartRole::model : found->second;
}

void SlicerConfigHandler::handleStart(std::string_view localName, const XmlAttributeDictionary& attributes) {
  if (localName == "object") {
    // An id that cannot be read clears the previous one, so the parts of this object are ignored.
    objectId = intValue(attributes, "id");
    return;
  }
  if (localName == "part" || localName == "volume") {
    if (!objectId) return;
    inPart = true;
    isVolume = localName == "volume";
    partId = intValue(attributes, "id").value_or(-1);
    first = intValue(attributes, "firstid").value_or(-1);
    last = intValue(attributes, "lastid").value_or(-1);
    role = partRoleForSlicerType(valueOf(attributes, "subtype"));
    return;
  }
  if (localName == "metadata" && inPart) {
    const std::optional<std::string_view> key = valueOf(attributes, "key");
    const std::optional<std::string_view> value = valueOf(attributes, "value");
    // These entries overwrite the role taken from the subtype or earlier metadata, so the last one
    // wins; "modifier" can only hide.
    if (key == "volume_type" || key == "part_type") {
      role = partRoleForSlicerType(value);
    } else if (key == "modifier" && value && trimmed(*value) == "1") {
      role = PartRole::hidden;
    }
  }
}

void SlicerConfigHandler::handleEnd(std::string_view localName) {
  if (localName == "object") {
    objectId.reset();
    return;
  }
  if ((localName != "part" && localName != "volume") || !inPart) return;
  inPart = false;
  if (!objectId) return;
  // A volume is treated as a range, a part only when its lastid is above 0. A hidden volume with
  // ids 0 to 11 stores that range; one without ids has -1 and stores nothing.
  if (isVolume || last > 0) {
    if (role == PartRole::hidden && first >= 0 && last >= first)
      parts.hiddenRanges[*objectId].push_back(InclusiveRange{first, last});
    return;
  }
  // Model parts are listed too, since role looks entries up by their position.
  parts.components[*objectId].emplace_back(partId, role);
}

}  // namespace quenlo::mesh
