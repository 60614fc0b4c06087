/*
 * Builds the batch summary as CSV text in memory: a header line, then one line per result in the
 * order given. A row keeps its columns when a value is absent, which leaves an empty field. Paths
 * and error texts pass a UTF-8 check and then the same quoting as csvField; numbers and status
 * words are appended as they are.
 */
#include "core/batch_summary_file.h"

#include "core/decimal_text.h"
#include "core/display_text.h"

namespace quenlo::core::BatchRunner {

namespace {

bool needsQuotes(std::string_view field) {
  return field.find_first_of(",\"\n\r") != std::string_view::npos;
}

void appendEscaped(std::string& out, std::string_view field) {
  if (!needsQuotes(field)) {
    out.append(field);
    return;
  }
  out += '"';
  for (char c : field) {
    // A quote inside a quoted field is doubled: a"b becomes "a""b".
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

// The field as display text, escaped.
void appendTextField(std::string& out, std::string_view field) {
  // Valid UTF-8 keeps its bytes; other text is converted before quoting, so commas in the
  // converted text are covered too.
  if (isValidUtf8(field)) {
    appendEscaped(out, field);
    return;
  }
  appendEscaped(out, displayText(field));
}

void appendDecimal(std::string& out, int digits, double value) {
  char buffer[decimalBufferSize];
  out.append(buffer, writeDecimal(buffer, digits, value));
}

std::string_view watertightWord(const std::optional<bool>& isClosed) {
  if (!isClosed) return "unknown";
  return *isClosed ? "yes" : "no";
}

std::string_view statusWord(const BatchItemResult& result) {
  // An error outranks the skipped flag when both are set.
  if (result.error) return "error";
  return result.skipped ? "skipped" : "ok";
}

}  // namespace

std::string csvField(std::string_view field) {
  std::string out;
  appendEscaped(out, field);
  return out;
}

std::string summaryCSV(std::span<const BatchItemResult> results) {
  std::string out;
  // 96 bytes per row is only a reservation; longer rows make the string grow.
  out.reserve(summaryHeader.size() + 1 + results.size() * 96);
  out.append(summaryHeader);
  out += '\n';
  for (const BatchItemResult& result : results) {
    appendTextField(out, result.relativePath);
    out += ',';
    if (const auto& stats = result.stats) {
      out.append(std::to_string(stats->triangleCount));
      for (float size : {stats->sizeMillimeters.x, stats->sizeMillimeters.y,
                         stats->sizeMillimeters.z}) {
        out += ',';
        appendDecimal(out, 2, double(size));
      }
      out += ',';
      if (stats->volumeCm3) appendDecimal(out, 3, *stats->volumeCm3);
      out += ',';
      out.append(watertightWord(stats->isClosed));
    } else {
      // Six empty columns (count, three sizes, volume, watertight) need five commas between them;
      // the sixth follows below for both branches.
      out.append(",,,,,");
    }
    out += ',';
    out.append(statusWord(result));
    out += ',';
    if (result.error) appendTextField(out, *result.error);
    out += '\n';
  }
  return out;
}

}  // namespace quenlo::core::BatchRunner
