// The colour settings: the model colour and the viewport background, each
// choice with its packed 0xAARRGGBB colour. The raw value (the stored form)
// is the case name; the label shown in the settings is the raw value with
// its first letter capitalised.
#pragma once

#include <QColor>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quenlo::app {

enum class ModelColorChoice { orange, gray, white, blue, green, red };
enum class BackgroundChoice { dark, slate, light };

inline constexpr std::array kAllModelColors = {ModelColorChoice::orange, ModelColorChoice::gray,
                                               ModelColorChoice::white,  ModelColorChoice::blue,
                                               ModelColorChoice::green,  ModelColorChoice::red};
inline constexpr std::array kAllBackgrounds = {BackgroundChoice::dark, BackgroundChoice::slate,
                                               BackgroundChoice::light};

std::string_view rawValue(ModelColorChoice choice);
std::string_view rawValue(BackgroundChoice choice);

// Exactly a raw value; nothing for anything else ("Orange" included).
std::optional<ModelColorChoice> modelColorFromRawValue(std::string_view raw);
std::optional<BackgroundChoice> backgroundFromRawValue(std::string_view raw);

// "Orange", "Dark" ... (translatable).
QString label(ModelColorChoice choice);
QString label(BackgroundChoice choice);

// 0xFFF08A24, ... as listed in the .cpp.
uint32_t argb(ModelColorChoice choice);
uint32_t argb(BackgroundChoice choice);

// The colour for views: the three low bytes of argb() as sRGB, opaque.
QColor color(ModelColorChoice choice);

}  // namespace quenlo::app
