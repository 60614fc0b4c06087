// The text of "summary.csv": a header line, then one line per item result
// with its triangle count (of the converted file when the item wrote one,
// else of the model), size in millimetres, volume in cm³, watertight
// verdict, status and error message. UTF-8 without a byte-order mark; every
// line, the last included, ends with a single line feed.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "core/batch/batch_records.h"

namespace quenlo::core::BatchRunner {

// The report's file name in the output folder.
inline constexpr std::string_view reportFileName = "summary.csv";

inline constexpr std::string_view summaryHeader =
    "file,triangles,size_x_mm,size_y_mm,size_z_mm,volume_cm3,watertight,status,message";

// The whole file text. The file and message columns are escaped with
// csvField and shown as display text (bytes that are not UTF-8 as U+FFFD).
// The message of a result without an error is its warnings' sentences
// (warningMessage), so an "ok" row of a file read only in part says so.
std::string summaryCSV(std::span<const BatchItemResult> results);

// A field holding a comma, a double quote, a line feed or a carriage return
// is enclosed in double quotes with every double quote doubled. A field
// whose first character is "=", "+", "-", "@", a tab or a carriage return is
// enclosed in double quotes too, with an apostrophe before its text, so that
// a spreadsheet shows it as text, never as a formula. Any other field is
// returned as it is.
std::string csvField(std::string_view field);

// The sentences of a result's load warnings joined with "; ", counts with
// the English grouping; empty without warnings.
std::string warningMessage(const BatchItemResult& result);

}  // namespace quenlo::core::BatchRunner
