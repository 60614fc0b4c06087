/*
 * Encodes an image as PNG in memory, writes the bytes through the mesh code's atomic file write,
 * and settles the name a PNG is saved under. writePNG() encodes before it touches the target, so a
 * failed encoding leaves an existing file alone. A failed encoding and a MeshLoadError from the
 * write both reach the caller as WriteError.
 */
#include "app/platform/image_writer.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QStringList>

#include <cstdint>
#include <filesystem>
#include <span>

#include "mesh/mesh_load_error.h"
#include "mesh/write/atomic_file.h"

namespace quenlo::app::ImageWriter {

const char* WriteError::what() const noexcept { return "The image could not be written."; }

QString WriteError::errorDescription() const {
  return QCoreApplication::translate("quenlo::app::ImageWriter", "The image could not be written.");
}

QByteArray encodePNG(const QImage& image) {
  if (image.isNull()) throw WriteError();
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "png");
  if (!writer.write(image)) throw WriteError();
  return bytes;
}

QString pngFileName(const QString& path) {
  static const QStringList otherImageExtensions = {
      QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("bmp"), QStringLiteral("gif"),
      QStringLiteral("tif"), QStringLiteral("tiff"), QStringLiteral("webp")};
  const qsizetype nameStart = path.lastIndexOf(QLatin1Char('/')) + 1;
  // This is the last dot of the whole path, so it may lie in a folder name: "/a.b/view" has it at
  // 2, before nameStart 5, and gets ".png" appended.
  const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
  // A dot at the start of the name begins a hidden name, not an extension.
  if (dot <= nameStart) return path + QStringLiteral(".png");
  const QString extension = path.mid(dot + 1);
  if (extension.compare(QStringLiteral("png"), Qt::CaseInsensitive) == 0) return path;
  if (extension.isEmpty() || otherImageExtensions.contains(extension, Qt::CaseInsensitive))
    return path.left(dot) + QStringLiteral(".png");
  return path + QStringLiteral(".png");
}

void writePNG(const QImage& image, const QString& path) {
  const QByteArray bytes = encodePNG(image);
  const std::filesystem::path target(QFile::encodeName(path).toStdString());
  try {
    // The span only views the encoded bytes, which must stay alive until the write returns.
    mesh::writeFileAtomically(
        target, std::span(reinterpret_cast<const uint8_t*>(bytes.constData()), static_cast<size_t>(bytes.size())));
  } catch (const mesh::MeshLoadError&) {
    throw WriteError();
  }
}

}  // namespace quenlo::app::ImageWriter
