/*
 * Two constant tables, one for model colours and one for backgrounds, hold the stored text, label
 * and packed colour of each choice. Lookups by choice go straight to a row through row(), while
 * lookups by stored text scan the table and return the choice named in the matching row. The
 * tables are fixed at compile time; only labels are worked out per call, so they follow the
 * translators installed at that moment.
 */
#include "app/base/color_choices.h"

#include <QCoreApplication>

namespace quenlo::app {

namespace {

struct ModelColorRow {
  ModelColorChoice choice;
  std::string_view raw;
  const char* label;
  uint32_t argb;
};

struct BackgroundRow {
  BackgroundChoice choice;
  std::string_view raw;
  const char* label;
  uint32_t argb;
};

// Rows must stand in enum order, because row() uses the enum value as the index: blue is 3 and
// takes the fourth row. Swapped rows would give both choices the wrong label and colour.
// QT_TRANSLATE_NOOP only marks a text for extraction; label() has to pass the same context string,
// or the translation is not found.
constexpr ModelColorRow kModelColors[] = {
    {ModelColorChoice::orange, "orange", QT_TRANSLATE_NOOP("quenlo::app::ModelColorChoice", "Orange"), 0xFFF08A24},
    {ModelColorChoice::gray, "gray", QT_TRANSLATE_NOOP("quenlo::app::ModelColorChoice", "Gray"), 0xFFA7ADB4},
    {ModelColorChoice::white, "white", QT_TRANSLATE_NOOP("quenlo::app::ModelColorChoice", "White"), 0xFFF2F2F0},
    {ModelColorChoice::blue, "blue", QT_TRANSLATE_NOOP("quenlo::app::ModelColorChoice", "Blue"), 0xFF4C8DF6},
    {ModelColorChoice::green, "green", QT_TRANSLATE_NOOP("quenlo::app::ModelColorChoice", "Green"), 0xFF46B37A},
    {ModelColorChoice::red, "red", QT_TRANSLATE_NOOP("quenlo::app::ModelColorChoice", "Red"), 0xFFE0524C},
};

constexpr BackgroundRow kBackgrounds[] = {
    {BackgroundChoice::dark, "dark", QT_TRANSLATE_NOOP("quenlo::app::BackgroundChoice", "Dark"), 0xFF1C1B1A},
    {BackgroundChoice::slate, "slate", QT_TRANSLATE_NOOP("quenlo::app::BackgroundChoice", "Slate"), 0xFF1E2A3C},
    {BackgroundChoice::light, "light", QT_TRANSLATE_NOOP("quenlo::app::BackgroundChoice", "Light"), 0xFFE9E8E4},
};

const ModelColorRow& row(ModelColorChoice choice) { return kModelColors[static_cast<int>(choice)]; }
const BackgroundRow& row(BackgroundChoice choice) { return kBackgrounds[static_cast<int>(choice)]; }

}  // namespace

std::string_view rawValue(ModelColorChoice choice) { return row(choice).raw; }
std::string_view rawValue(BackgroundChoice choice) { return row(choice).raw; }

std::optional<ModelColorChoice> modelColorFromRawValue(std::string_view raw) {
  for (const ModelColorRow& r : kModelColors)
    if (r.raw == raw) return r.choice;
  return std::nullopt;
}

std::optional<BackgroundChoice> backgroundFromRawValue(std::string_view raw) {
  for (const BackgroundRow& r : kBackgrounds)
    if (r.raw == raw) return r.choice;
  return std::nullopt;
}

QString label(ModelColorChoice choice) {
  return QCoreApplication::translate("quenlo::app::ModelColorChoice", row(choice).label);
}

QString label(BackgroundChoice choice) {
  return QCoreApplication::translate("quenlo::app::BackgroundChoice", row(choice).label);
}

uint32_t argb(ModelColorChoice choice) { return row(choice).argb; }
uint32_t argb(BackgroundChoice choice) { return row(choice).argb; }

QColor color(ModelColorChoice choice) {
  // For orange, 0xFFF08A24, the shifts and masks give 240, 138 and 36; the top byte is dropped.
  const uint32_t packed = argb(choice);
  return QColor::fromRgb((packed >> 16) & 0xFF, (packed >> 8) & 0xFF, packed & 0xFF);
}

}  // namespace quenlo::app
