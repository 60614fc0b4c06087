// What the application asks of the desktop: open a web page or mail link,
// and show a file in the file manager. Tests replace it.
#pragma once

#include <QByteArray>
#include <QUrl>

namespace quenlo::app {

class Desktop {
 public:
  virtual ~Desktop() = default;
  // Opens the link with the user's program for it; false when no program
  // took it.
  virtual bool openUrl(const QUrl& url) = 0;
  // Shows the file selected in the file manager, or opens its folder. The
  // path is the bytes the file system names it by (app/base/path_bytes.h),
  // so a name that is not UTF-8 reaches the file manager whole. Returns at
  // once.
  virtual void revealInFolder(const QByteArray& path) = 0;
};

}  // namespace quenlo::app
