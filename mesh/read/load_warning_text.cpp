/*
 * Builds each sentence from a count, a noun in the right number and a verb that agrees with it.
 * loadWarningText() switches on the warning's kind and reads the fields that belong to that kind;
 * the format matters just for truncated files and skipped faces. The caller's number writer is
 * handed down to the helpers, so the counts in a text are all grouped alike.
 */
#include "mesh/read/load_warning_text.h"

#include <string_view>

#include "mesh/display_text.h"

namespace quenlo::mesh {

namespace {

std::string quotedName(std::string_view name) { return "\u201C" + shownName(name) + "\u201D"; }

// "1 face" or "3 faces": the count as the caller groups it, then the noun.
std::string counted(int64_t count, std::string_view one, std::string_view many, const GroupedNumber& grouped) {
  // Only exactly 1 takes the singular, so a count of 0 reads "0 faces".
  return grouped(count) + " " + std::string(count == 1 ? one : many);
}

std::string skippedFaces(int64_t count, MeshFormat format, const GroupedNumber& grouped) {
  const bool one = count == 1;
  switch (format) {
    case MeshFormat::stlAscii:
      return counted(count, "unreadable facet", "unreadable facets", grouped) + (one ? " was" : " were") +
             " skipped.";
    case MeshFormat::threeMF:
      return counted(count, "triangle", "triangles", grouped) + (one ? " was" : " were") + " skipped: " +
             (one ? "it refers" : "they refer") + " to vertices the file does not hold.";
    // These formats share the wording below the switch. With no default label, compilers that
    // check enum switches can point at a format added later without a case.
    case MeshFormat::stlBinary:
    case MeshFormat::obj:
    case MeshFormat::ply:
      break;
  }
  // Both verbs follow the count: 1 gives "it refers ... or has", 3 gives "they refer ... or have",
  // and the same ending fits either.
  const std::string_view reason = one ? "it refers to vertices the file does not hold or has"
                                      : "they refer to vertices the file does not hold or have";
  return counted(count, "face", "faces", grouped) + (one ? " was" : " were") + " skipped: " + std::string(reason) +
         " fewer than three corners.";
}

}  // namespace

std::string loadWarningText(const LoadWarning& w, MeshFormat format, const GroupedNumber& groupedNumber) {
  // A groupedNumber that tests false is replaced by the English grouping, so the calls below have
  // something to call. The conditional yields a temporary, which the reference keeps alive until
  // the function returns.
  const GroupedNumber& grouped = groupedNumber ? groupedNumber : GroupedNumber(englishGroupedNumber);
  switch (w.kind) {
    case LoadWarning::Kind::truncated: {
      // A PLY file announces records (faces and strips) while the count
      // read is of triangles; the other formats announce triangles.
      if (!w.expected) {
        return "The file is incomplete: it ends after " + counted(w.loaded, "triangle", "triangles", grouped) + ".";
      }
      // Faces and triangles can't be compared: 100 announced faces may end after 150 triangles, so
      // this sentence names both nouns and avoids "only".
      if (format == MeshFormat::ply) {
        return "The file is incomplete: it announces " + counted(*w.expected, "face", "faces", grouped) +
               " and ends after " + counted(w.loaded, "triangle", "triangles", grouped) + ".";
      }
      return "The file is incomplete: it announces " + counted(*w.expected, "triangle", "triangles", grouped) +
             " and holds only " + grouped(w.loaded) + ".";
    }
    case LoadWarning::Kind::triangleCountMismatch: {
      const std::string head = "The file announces " + counted(w.declared, "triangle", "triangles", grouped) +
                               " and holds " + grouped(w.actual);
      // With 12 declared and 10 held the rest is missing; with 10 declared and 12 held the text
      // ends "all 12 were loaded".
      if (w.actual < w.declared) return head + ": the rest of the model is missing.";
      return head + ": all " + grouped(w.actual) + " were loaded.";
    }
    case LoadWarning::Kind::nonFiniteTrianglesSkipped:
      return counted(w.count, "triangle", "triangles", grouped) + (w.count == 1 ? " was" : " were") +
             " skipped: " + (w.count == 1 ? "its" : "their") + " coordinates are not usable numbers.";
    case LoadWarning::Kind::invalidFacesSkipped:
      return skippedFaces(w.count, format, grouped);
    case LoadWarning::Kind::materialLibraryMissing:
      return "The material library " + quotedName(w.fileName) +
             " was not found beside the file: the model is shown without its colors.";
    case LoadWarning::Kind::openedFromArchive:
      // A modelCount of 0 or 1 gets the plain sentence, as "the largest of" needs at least two
      // models.
      if (w.modelCount >= 2) {
        return "Opened " + quotedName(w.entryName) + ", the largest of the " + grouped(w.modelCount) +
               " models in the ZIP archive.";
      }
      return "Opened " + quotedName(w.entryName) + " from the ZIP archive.";
    case LoadWarning::Kind::undeclaredValuesIgnored:
      // Lines and values choose their grammar separately: 1 line with 3 values gives "1 line
      // carries ..." and "3 values were ignored."
      return counted(w.lines, "line", "lines", grouped) + (w.lines == 1 ? " carries" : " carry") +
             " values the header does not declare: " + counted(w.values, "value was", "values were", grouped) +
             " ignored.";
  }
  // Each case above returns, so only a kind outside the listed ones gets here and yields an empty
  // text.
  return {};
}

std::vector<std::string> loadWarningTexts(const std::vector<LoadWarning>& warnings, MeshFormat format,
                                          const GroupedNumber& groupedNumber) {
  std::vector<std::string> texts;
  texts.reserve(warnings.size());
  // An empty text is kept too, so texts[i] belongs to warnings[i].
  for (const LoadWarning& warning : warnings) texts.push_back(loadWarningText(warning, format, groupedNumber));
  return texts;
}

}  // namespace quenlo::mesh
