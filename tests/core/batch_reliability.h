// Checks of what a batch leaves on disk after a crash or a stop, shared by
// the fixed-seed tests and the random reliability tool.
#pragma once

#include <QImage>
#include <QString>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/batch/batch_runner.h"
#include "core/batch/batch_summary_file.h"
#include "mesh/load/mesh_loader.h"

namespace quenlo::core::testing {

// Hooks whose thumbnails are flat squares drawn without a GPU.
inline BatchRunner::RunHooks flatThumbnails() {
  BatchRunner::RunHooks hooks;
  hooks.thumbnail = [](const mesh::Mesh&, const render::RGBA&, const render::RGBA&, int size, bool,
                       render::ViewMode) -> std::optional<QImage> {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::darkCyan);
    return image;
  };
  return hooks;
}

// The content every output had before the batch ran.
inline constexpr const char* kOldContent = "old";

// Why a visible file in `folder` is neither its old content nor a complete
// output ("" when it is fine): 3MF and STL files must load, PNG files
// decode, "summary.csv" start with its header and end with a line feed.
// Hidden files may only be ".*.tmp" leftovers.
inline std::string badOutput(const std::filesystem::path& file) {
  const std::string name = file.filename().string();
  if (name.front() == '.') {
    return name.size() > 4 && name.ends_with(".tmp") ? "" : "hidden file that is no temporary";
  }
  std::ifstream in(file, std::ios::binary);
  const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (content == kOldContent) return "";
  if (name == BatchRunner::reportFileName) {
    const bool whole = content.rfind(std::string(BatchRunner::summaryHeader) + "\n", 0) == 0 &&
                       content.back() == '\n';
    return whole ? "" : "partial report";
  }
  if (name.ends_with(".png"))
    return QImage(QString::fromStdString(file.string())).isNull() ? "PNG does not decode" : "";
  try {
    mesh::MeshLoader::load(mesh::MeshSource::file(file));
    return "";
  } catch (const std::exception& e) {
    return std::string("model does not load: ") + e.what();
  }
}

// Every problem below `folder`, as "name: why".
inline std::vector<std::string> badOutputs(const std::filesystem::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    if (!entry.is_regular_file()) continue;
    const std::string why = badOutput(entry.path());
    if (!why.empty()) out.push_back(entry.path().filename().string() + ": " + why);
  }
  return out;
}

// Hidden temporary files left in `folder`.
inline int temporariesIn(const std::filesystem::path& folder) {
  int count = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.front() == '.' && name.ends_with(".tmp")) ++count;
  }
  return count;
}

}  // namespace quenlo::core::testing
