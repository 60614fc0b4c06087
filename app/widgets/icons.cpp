/*
 * Turns SVG drawings from the resources into icons and pixmaps of one colour. A symbol becomes a
 * resource path, and tinted renders that drawing and recolours it. An icon's engine repeats this
 * for every paint or pixmap request, so it follows the size, the pixel ratio and the palette of
 * the moment, while symbolPixmap does it once. The application icon is loaded without tinting.
 */
#include "app/widgets/icons.h"

#include <QGuiApplication>
#include <QIconEngine>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QSvgRenderer>

namespace quenlo::app {

namespace {

const char* fileName(Symbol symbol) {
  // Without a default case a compiler can warn about a symbol that has no file name; the return
  // below covers values outside the enumeration.
  switch (symbol) {
    case Symbol::cubeFill: return "cube_fill";
    case Symbol::cube: return "cube";
    case Symbol::cubeTransparent: return "cube_transparent";
    case Symbol::ruler: return "ruler";
    case Symbol::squareSplitDiagonal: return "square_split_diagonal";
    case Symbol::scope: return "scope";
    case Symbol::squareAndArrowUp: return "square_and_arrow_up";
    case Symbol::sidebarRight: return "sidebar_right";
    case Symbol::checkmarkCircleFill: return "checkmark_circle_fill";
    case Symbol::xmarkCircleFill: return "xmark_circle_fill";
    case Symbol::exclamationmarkTriangle: return "exclamationmark_triangle";
    case Symbol::docOnDoc: return "doc_on_doc";
    case Symbol::gearshape: return "gearshape";
    case Symbol::arrowUpArrowDown: return "arrow_up_arrow_down";
    case Symbol::arrowUturnRightCircle: return "arrow_uturn_right_circle";
    case Symbol::folder: return "folder";
    case Symbol::squareStack3dDownRight: return "square_stack_3d_down_right";
    case Symbol::arrowDownDoc: return "arrow_down_doc";
    case Symbol::circleFill: return "circle_fill";
  }
  return "cube";
}

// Renders the drawing into `size` device pixels and paints every covered
// pixel in `color`, keeping the drawing's coverage as alpha.
QImage tinted(const QString& resource, const QSize& size, const QColor& color) {
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  // A new image has undefined pixels, and this one is also the result when the drawing cannot be
  // loaded.
  image.fill(Qt::transparent);
  QSvgRenderer renderer(resource);
  if (!renderer.isValid() || size.isEmpty()) return image;
  QPainter painter(&image);
  renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
  // SourceIn multiplies the new colour by the alpha already there: a pixel half covered by the
  // drawing gets an opaque orange at alpha 0.5, and an uncovered one stays transparent.
  painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
  painter.fillRect(image.rect(), color);
  return image;
}

class TintedSymbolEngine final : public QIconEngine {
 public:
  TintedSymbolEngine(QString resource, std::optional<QColor> color)
      : resource_(std::move(resource)), color_(color) {}

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
    // Renders in device pixels and draws back in logical ones: a 16 by 16 rectangle at ratio 2 is
    // rendered at 32 by 32 and stays sharp.
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    QPixmap pm = pixmap(rect.size() * ratio, mode, state);
    pm.setDevicePixelRatio(ratio);
    painter->drawPixmap(rect, pm);
  }

  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State) override {
    // Looked up at each request, so an icon without its own colour follows a palette change.
    QColor color = color_.value_or(QGuiApplication::palette().color(QPalette::WindowText));
    // Scales the colour's own alpha: 1.0 becomes 0.35, and 0.5 becomes 0.175.
    if (mode == QIcon::Disabled) color.setAlphaF(color.alphaF() * 0.35f);
    return QPixmap::fromImage(tinted(resource_, size, color));
  }

  // The drawing is rendered at whatever size is asked for, so no size has to be rounded to an
  // available one.
  QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return size; }

  QIconEngine* clone() const override { return new TintedSymbolEngine(resource_, color_); }

 private:
  QString resource_;
  std::optional<QColor> color_;
};

}  // namespace

QString symbolResource(Symbol symbol) {
  return QStringLiteral(":/icons/") + QLatin1StringView(fileName(symbol)) + QStringLiteral(".svg");
}

QIcon appIcon() { return QIcon(QString::fromLatin1(kAppIconResource)); }

QIcon symbolIcon(Symbol symbol, std::optional<QColor> color) {
  // The icon takes ownership of the engine.
  return QIcon(new TintedSymbolEngine(symbolResource(symbol), color));
}

QPixmap symbolPixmap(Symbol symbol, int pixels, const QColor& color) {
  return QPixmap::fromImage(tinted(symbolResource(symbol), QSize(pixels, pixels), color));
}

}  // namespace quenlo::app
