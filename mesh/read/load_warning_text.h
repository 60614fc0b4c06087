// The sentence shown to the user for each warning of a load: what the file
// holds when it is not the whole, clean model it claims to be. The inspector,
// the preview, the batch window and "summary.csv" all take their texts from
// here, so one warning reads the same everywhere.
//
// Texts are UTF-8, one sentence each, ending with a full stop. Counts are
// written by the caller's `groupedNumber` (the locale's grouping); file and
// entry names are set in curly quotation marks as `shownName` shows them, so
// neither a line break nor a direction override in a name reaches the text
// around it. The format is the one the model was read as: it decides what a
// count counts (the records a PLY file announces are faces, those of a
// binary STL triangles). Keeps no state; any thread.
#pragma once

#include <string>
#include <vector>

#include "mesh/load_error_text.h"
#include "mesh/mesh_format.h"
#include "mesh/read/load_warning.h"

namespace quenlo::mesh {

std::string loadWarningText(const LoadWarning& warning, MeshFormat format,
                            const GroupedNumber& groupedNumber = englishGroupedNumber);

// One sentence per warning, in the warnings' order.
std::vector<std::string> loadWarningTexts(const std::vector<LoadWarning>& warnings, MeshFormat format,
                                          const GroupedNumber& groupedNumber = englishGroupedNumber);

}  // namespace quenlo::mesh
