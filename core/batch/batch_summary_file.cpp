#include "core/batch/batch_summary_file.h"

#include <charconv>

#include "core/report/decimal_text.h"
#include "mesh/display_text.h"
#include "mesh/read/load_warning_text.h"

namespace quenlo::core::BatchRunner {

namespace {

bool forcesQuotes(char c) { return c == ',' || c == '"' || c == '\n' || c == '\r'; }

bool needsQuotes(std::string_view field) {
  for (char c : field)
    if (forcesQuotes(c)) return true;
  return false;
}

// A spreadsheet takes a cell that starts with one of these for a formula
// (or, for tab and carriage return, strips them and may then find one).
bool startsLikeFormula(std::string_view field) {
  if (field.empty()) return false;
  const char c = field.front();
  return c == '=' || c == '+' || c == '-' || c == '@' || c == '\t' || c == '\r';
}

// A field that looks like a formula gets an apostrophe before its text,
// inside its quotes, so that a spreadsheet shows it as text.
void appendEscaped(std::string& out, std::string_view field, bool quoted) {
  const bool formula = startsLikeFormula(field);
  if (!quoted && !formula) {
    out.append(field);
    return;
  }
  out += '"';
  if (formula) out += '\'';
  for (char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

// The field as display text (bytes that are not UTF-8 as U+FFFD), escaped.
// Plain ASCII, the usual case, is scanned once.
void appendTextField(std::string& out, std::string_view field) {
  bool quoted = false;
  for (char c : field) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      if (mesh::isValidUtf8(field)) {
        appendEscaped(out, field, needsQuotes(field));
        return;
      }
      const std::string text = mesh::displayText(field);
      appendEscaped(out, text, needsQuotes(text));
      return;
    }
    quoted = quoted || forcesQuotes(c);
  }
  appendEscaped(out, field, quoted);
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
  if (result.error) return "error";
  return result.skipped ? "skipped" : "ok";
}

}  // namespace

std::string csvField(std::string_view field) {
  std::string out;
  appendEscaped(out, field, needsQuotes(field));
  return out;
}

std::string warningMessage(const BatchItemResult& result) {
  std::string out;
  if (result.warnings.empty()) return out;
  const mesh::MeshFormat format = result.sourceFormat.value_or(mesh::MeshFormat::stlBinary);
  for (const std::string& sentence : mesh::loadWarningTexts(result.warnings, format)) {
    if (!out.empty()) out += "; ";
    out += sentence;
  }
  return out;
}

std::string summaryCSV(std::span<const BatchItemResult> results) {
  std::string out;
  out.reserve(summaryHeader.size() + 1 + results.size() * 96);
  out.append(summaryHeader);
  out += '\n';
  for (const BatchItemResult& result : results) {
    appendTextField(out, result.relativePath);
    out += ',';
    if (const auto& stats = result.stats) {
      char digits[24];
      // What the converted file holds, when one was written.
      const int64_t triangles = result.writtenTriangleCount.value_or(stats->triangleCount);
      out.append(digits, std::to_chars(digits, digits + sizeof digits, triangles).ptr);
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
      out.append(",,,,,");
    }
    out += ',';
    out.append(statusWord(result));
    out += ',';
    if (result.error) {
      appendTextField(out, *result.error);
    } else if (!result.warnings.empty()) {
      appendTextField(out, warningMessage(result));
    }
    out += '\n';
  }
  return out;
}

}  // namespace quenlo::core::BatchRunner
