// The application icon and the symbols of the windows: our own SVG
// drawings in the resources (:/icons/<name>.svg).
//
// Symbols are drawn in one colour on a transparent ground and tinted when
// drawn, so one drawing serves every colour a window gives it (orange
// warnings, green checks, the palette's text colour); disabled icons are
// drawn faded. The application icon keeps its own colours.
#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

#include <array>
#include <optional>

namespace quenlo::app {

enum class Symbol {
  cubeFill,                 // solid view mode
  cube,                     // wireframe view mode, thumbnail placeholder
  cubeTransparent,          // x-ray view mode, no model
  ruler,                    // measure
  squareSplitDiagonal,      // cross section
  scope,                    // reset view
  squareAndArrowUp,         // export
  sidebarRight,             // inspector
  checkmarkCircleFill,      // yes, done
  xmarkCircleFill,          // no, failed
  exclamationmarkTriangle,  // warning, load failure
  docOnDoc,                 // copy print report
  gearshape,                // settings
  arrowUpArrowDown,         // flip section side
  arrowUturnRightCircle,    // skipped
  folder,                   // open model
  squareStack3dDownRight,   // batch convert
  arrowDownDoc,             // drop files here
  circleFill,               // colour swatch
};

inline constexpr std::array kAllSymbols = {
    Symbol::cubeFill,          Symbol::cube,
    Symbol::cubeTransparent,   Symbol::ruler,
    Symbol::squareSplitDiagonal, Symbol::scope,
    Symbol::squareAndArrowUp,  Symbol::sidebarRight,
    Symbol::checkmarkCircleFill, Symbol::xmarkCircleFill,
    Symbol::exclamationmarkTriangle, Symbol::docOnDoc,
    Symbol::gearshape,         Symbol::arrowUpArrowDown,
    Symbol::arrowUturnRightCircle, Symbol::folder,
    Symbol::squareStack3dDownRight, Symbol::arrowDownDoc,
    Symbol::circleFill,
};

// ":/icons/<file name>.svg" of the symbol.
QString symbolResource(Symbol symbol);

// The application icon (also installed in the hicolor theme as "quenlo").
QIcon appIcon();
inline constexpr const char* kAppIconResource = ":/icons/quenlo.svg";

// The symbol in `color`; without one, in the application palette's text
// colour at the time it is drawn.
QIcon symbolIcon(Symbol symbol, std::optional<QColor> color = std::nullopt);

// The symbol drawn into a square of `pixels` device pixels.
QPixmap symbolPixmap(Symbol symbol, int pixels, const QColor& color);

}  // namespace quenlo::app
