// Six procedural demonstration models (a gear, a vase, an angle bracket, a
// phone stand, a calibration cube and an owl), built with the mesh kit, and
// their writing to files in any output format.
//
// Lengths are millimetres, z is up. Building never fails and makes a fresh
// mesh on every call. Writing runs on the caller's thread and throws
// MeshLoadError (io for file-system failures); every file is written
// atomically (atomic_file.h).
#pragma once

#include <array>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "mesh/mesh.h"

namespace quenlo::mesh {

enum class DemoFileFormat { stlBinary, stlAscii, obj, plyAscii, plyBinary, threeMF };

inline constexpr std::array<DemoFileFormat, 6> allDemoFileFormats{
    DemoFileFormat::stlBinary, DemoFileFormat::stlAscii,  DemoFileFormat::obj,
    DemoFileFormat::plyAscii,  DemoFileFormat::plyBinary, DemoFileFormat::threeMF};

// "stl", "stl", "obj", "ply", "ply", "3mf".
std::string_view fileExtension(DemoFileFormat format);
// stlBinary, stlAscii, obj, ply, ply, threeMF.
MeshFormat meshFormat(DemoFileFormat format);

enum class DemoModel { gear, vase, bracket, phoneStand, calibrationCube, owl };

inline constexpr std::array<DemoModel, 6> allDemoModels{
    DemoModel::gear,       DemoModel::vase,           DemoModel::bracket,
    DemoModel::phoneStand, DemoModel::calibrationCube, DemoModel::owl};

// "gear", "vase", "bracket", "phoneStand", "calibrationCube", "owl".
std::string_view rawValue(DemoModel model);
// Exactly the six raw values (case-sensitive); nothing for anything else.
std::optional<DemoModel> demoModelFromRawValue(std::string_view raw);
// The default file name without extension: "gear", "vase", "l-bracket",
// "phone-stand", "calibration-cube", "owl".
std::string_view fileName(DemoModel model);
// The default file format: stlBinary, obj, threeMF, plyBinary, stlAscii,
// threeMF.
DemoFileFormat fileFormat(DemoModel model);
// meshFormat(fileFormat(model)).
MeshFormat format(DemoModel model);

namespace DemoModels {

// The model, built afresh.
std::shared_ptr<const Mesh> mesh(DemoModel model);

// Writes the model to directory / (name + "." + extension) and returns that
// path. The format defaults to fileFormat(model), the name to
// fileName(model); the name is also the ASCII STL solid name and the OBJ and
// 3MF object name. The directory is created with its parents when missing.
// A coloured OBJ gets its material library name + ".mtl" written first (an
// MTL failure stops before the OBJ). Throws MeshLoadError.
std::filesystem::path write(DemoModel model, const std::filesystem::path& directory,
                            std::optional<DemoFileFormat> format = std::nullopt,
                            std::optional<std::string> fileName = std::nullopt);

// Writes every model with its defaults, in allDemoModels order, and returns
// where each went. The first failure stops the run and is thrown; files
// already written stay.
std::map<DemoModel, std::filesystem::path> writeAll(const std::filesystem::path& directory);

}  // namespace DemoModels

}  // namespace quenlo::mesh
