// The file an export writes for the name chosen in its save dialog: it
// always ends in the chosen format's extension, so other programs, which
// tell a file's format by its extension, never meet a 3MF package named
// "chain.ply".
//
//   - a name that ends in the format's own extension, in any letter case,
//     is kept ("chain.STL" for STL, "chain.3mf.stl" for STL);
//   - a name that ends in another output format's extension (stl, obj, ply,
//     3mf, in any letter case) has it replaced ("chain.ply" -> "chain.3mf"),
//     or only dropped when the name then ends in the format's own extension
//     ("chain.3mf.stl" -> "chain.3mf" for 3MF);
//   - any other name gets the extension appended: a name without one, and
//     one ending in another kind of extension ("chain" -> "chain.3mf",
//     "chain.v2" -> "chain.v2.3mf", "chain.mtl" -> "chain.mtl.obj"); a
//     name ending in "." gets only the extension ("chain." -> "chain.3mf").
//
// So an OBJ target always ends in ".obj" and its material library (the
// same name ending in ".mtl") is never the target itself. Only the last
// component of the path changes. Pure; any thread.
#pragma once

#include <QString>

#include "core/convert/output_format.h"

namespace quenlo::app {

QString exportFileName(const QString& path, core::OutputFormat format);

}  // namespace quenlo::app
