// Writes an image as a PNG file.
//
// The image is encoded in memory first and then written with the project's
// atomic file write: the target holds either its old content or the whole
// new file, a failed write leaves no temporary file, and a target that is a
// symbolic link is replaced by the file, not written through. Keeps no
// state; may run on any thread (encoding a 2048-pixel image takes hundreds
// of milliseconds, so windows run it on the work runner).
#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

#include "app/base/localized_error.h"

class QImage;

namespace quenlo::app::ImageWriter {

// Every failure of writePNG: "The image could not be written."
class WriteError : public std::exception, public LocalizedError {
 public:
  const char* what() const noexcept override;
  QString errorDescription() const override;
};

// Throws WriteError when the image cannot be encoded (a null image) or the
// file cannot be written.
void writePNG(const QImage& image, const QString& path);

// The PNG bytes of `image`; throws WriteError for a null image.
QByteArray encodePNG(const QImage& image);

// The file a PNG is saved as for the name chosen in a save dialog: it always
// ends in ".png", so no other program meets a PNG named "view.jpg".
//   - a name ending in ".png" in any letter case is kept ("view.PNG");
//   - another image extension (jpg, jpeg, bmp, gif, tif, tiff, webp) is
//     replaced ("view.jpg" -> "view.png");
//   - any other name gets ".png" appended ("view" -> "view.png",
//     "view.v2" -> "view.v2.png"; "view." -> "view.png").
// Only the last component of the path changes. Pure; any thread.
QString pngFileName(const QString& path);

}  // namespace quenlo::app::ImageWriter
