/*
 * Checks the title and message that loadErrorText makes out of a failed load. A table pairs each
 * failure with the texts expected for one fixed file name, and the main test walks it under an
 * English and a German locale, where only the grouping of digits may differ. Two shorter tests
 * cover a MeshLoadError passed directly, which must read the same as one passed as an exception
 * pointer, and a null pointer, which must still give a usable text.
 */
#include "app/base/load_error_text.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "app/platform/image_writer.h"
#include "mesh/mesh_load_error.h"
#include "tests/app/app_test_support.h"

namespace quenlo::app {
namespace {

using mesh::MeshLoadError;
using mesh::UnsupportedFormat;
using testing::ScopedLocale;

// The variable is there only so that the call runs during static initialization, before any test
// starts. GoogleTest owns the environment from then on, so nothing here deletes it.
const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new testing::QtApplicationEnvironment(false));

// One failure and the texts it must give. Holding the error as an exception_ptr lets mesh errors,
// other std::exceptions and even a thrown int share one table.
struct Case {
  const char* what;
  std::exception_ptr error;
  QString title;
  QString enMessage;
  // The {} in a row makes a null QString, which the test takes as "same as in English".
  QString deMessage;  // the English message unless it holds grouped numbers
};

// make_exception_ptr keeps its own copy of the error, so passing a temporary is fine.
std::exception_ptr thrown(const MeshLoadError& error) { return std::make_exception_ptr(error); }

std::vector<Case> cases() {
  const QString name = QStringLiteral("bracket %1.stl");
  // The %1 in the name, like the %2 in the detail of the truncated row, must come out untouched.
  // Filling a pattern with chained QString::arg calls would break that: once the name is in, the
  // next arg would replace the %1 inside "bracket %1.stl" instead of its own marker.
  const QString quoted = QStringLiteral("\u201Cbracket %1.stl\u201D");
  // Rows to keep in mind when changing the wording: vertex counts of empty files are not grouped
  // (1234 in both locales), while counts and limits of too large models are (60,000,000 or
  // 60.000.000). A limit shows only beside a known count, so a limit of 8'000'000'000 alone gives
  // the bare sentence. A negative vertex count reads like zero. An error that is no std::exception
  // has no text of its own and gets a fixed sentence.
  return {
      {"unsupported, unknown", thrown(MeshLoadError::unsupported()),
       QStringLiteral("Not a 3D model Quenlo can open"), QStringLiteral("Quenlo opens STL, OBJ, PLY and 3MF files."),
       {}},
      {"unsupported STEP", thrown(MeshLoadError::unsupported(UnsupportedFormat::step)),
       QStringLiteral("STEP files aren't supported"),
       QStringLiteral("Export the model as STL, OBJ or 3MF from the app that made it, then open that file."), {}},
      {"archive without a model", thrown(MeshLoadError::unsupported(UnsupportedFormat::archive)),
       QStringLiteral("No model in this ZIP archive"),
       QStringLiteral("The ZIP archive contains no STL, OBJ, PLY or 3MF model."), {}},
      {"unsupported G-code", thrown(MeshLoadError::unsupported(UnsupportedFormat::gcode)),
       QStringLiteral("G-code files aren't supported"),
       QStringLiteral("Export the model as STL, OBJ or 3MF from the app that made it, then open that file."), {}},
      {"corrupt", thrown(MeshLoadError::corrupt("ZIP: invalid entry CRC")), quoted + QStringLiteral(" is damaged"),
       QStringLiteral("The file could not be read (ZIP: invalid entry CRC)."), {}},
      {"truncated", thrown(MeshLoadError::truncated("binary STL: 12 triangles missing %2")),
       quoted + QStringLiteral(" is incomplete"),
       QStringLiteral("The file ends early (binary STL: 12 triangles missing %2). Download or export it again."), {}},
      {"empty, no vertices", thrown(MeshLoadError::empty(0)), QStringLiteral("No surfaces to show"),
       QStringLiteral("The file contains no triangles."), {}},
      {"empty, negative count", thrown(MeshLoadError::empty(-3)), QStringLiteral("No surfaces to show"),
       QStringLiteral("The file contains no triangles."), {}},
      {"empty, 12 vertices", thrown(MeshLoadError::empty(12)), QStringLiteral("No surfaces to show"),
       QStringLiteral("The file has only points or lines (12 vertices), no triangles."), {}},
      {"empty, 1234 vertices", thrown(MeshLoadError::empty(1234)), QStringLiteral("No surfaces to show"),
       QStringLiteral("The file has only points or lines (1234 vertices), no triangles."), {}},
      {"too large, nothing known", thrown(MeshLoadError::tooLarge(std::nullopt, std::nullopt)),
       QStringLiteral("Model too large"), QStringLiteral("This model is too large to open."), {}},
      {"too large, only a limit", thrown(MeshLoadError::tooLarge(std::nullopt, 8'000'000'000)),
       QStringLiteral("Model too large"), QStringLiteral("This model is too large to open."), {}},
      {"too large, count", thrown(MeshLoadError::tooLarge(60'000'000, std::nullopt)),
       QStringLiteral("Model too large"), QStringLiteral("This model is too large to open (60,000,000 triangles)."),
       QStringLiteral("This model is too large to open (60.000.000 triangles).")},
      {"too large, count and limit", thrown(MeshLoadError::tooLarge(60'000'000, 50'000'000)),
       QStringLiteral("Model too large"),
       QStringLiteral("This model is too large to open (60,000,000 triangles, limit 50,000,000)."),
       QStringLiteral("This model is too large to open (60.000.000 triangles, limit 50.000.000).")},
      {"too large, vertices", thrown(MeshLoadError::tooLarge(MeshLoadError::Limit::vertices, 150'000'001, 150'000'000)),
       QStringLiteral("Model too large"),
       QStringLiteral("This model is too large to open (150,000,001 vertices, limit 150,000,000)."),
       QStringLiteral("This model is too large to open (150.000.001 vertices, limit 150.000.000).")},
      {"too large, archive entries",
       thrown(MeshLoadError::tooLarge(MeshLoadError::Limit::archiveEntries, 10'001, 10'000)),
       QStringLiteral("Model too large"),
       QStringLiteral("This model is too large to open (10,001 files in the archive, limit 10,000)."),
       QStringLiteral("This model is too large to open (10.001 files in the archive, limit 10.000).")},
      {"too large, bytes without a limit",
       thrown(MeshLoadError::tooLarge(MeshLoadError::Limit::bytes, 67'108'865, std::nullopt)),
       QStringLiteral("Model too large"), QStringLiteral("This model is too large to open (67,108,865 bytes unpacked)."),
       QStringLiteral("This model is too large to open (67.108.865 bytes unpacked).")},
      {"too large, 3MF objects and parts",
       thrown(MeshLoadError::tooLarge(MeshLoadError::Limit::objects, 100'001, 100'000)),
       QStringLiteral("Model too large"),
       QStringLiteral("This model is too large to open (100,001 objects and parts, limit 100,000)."),
       QStringLiteral("This model is too large to open (100.001 objects and parts, limit 100.000).")},
      {"too large, memory", thrown(MeshLoadError::tooLarge(MeshLoadError::Limit::memory, std::nullopt, 1'000'000)),
       QStringLiteral("Model too large"), QStringLiteral("This model is too large to open."), {}},
      {"io", thrown(MeshLoadError::io("Permission denied", true)), QStringLiteral("Can't read ") + quoted,
       QStringLiteral("Permission denied"), {}},
      {"source changed", thrown(MeshLoadError::sourceChanged(10, 12)), QStringLiteral("The file changed"),
       quoted + QStringLiteral(" changed while it was being read. Try again."), {}},
      {"cancelled", thrown(MeshLoadError::cancelled()), QStringLiteral("Cancelled"), QString(), {}},
      {"runtime error", std::make_exception_ptr(std::runtime_error("disk on fire")),
       QStringLiteral("Couldn't open ") + quoted, QStringLiteral("disk on fire"), {}},
      {"error with its own description", std::make_exception_ptr(ImageWriter::WriteError()),
       QStringLiteral("Couldn't open ") + quoted, QStringLiteral("The image could not be written."), {}},
      {"not a std::exception", std::make_exception_ptr(42), QStringLiteral("Couldn't open ") + quoted,
       QStringLiteral("The operation couldn't be completed."), {}},
  };
}

TEST(LoadErrorText, EveryCaseInTwoLocales) {
  const QString name = QStringLiteral("bracket %1.stl");
  for (const char* locale : {"en_US", "de_DE"}) {
    // Lives for one pass of the outer loop, so every text of that pass is made under this locale.
    ScopedLocale scoped(locale);
    // Wrapped in a QByteArray because == between two char pointers would compare addresses, not
    // letters.
    const bool german = QByteArray(locale) == "de_DE";
    for (const Case& c : cases()) {
      // The checks below don't stop the loop, so each failure has to say which locale and row it
      // came from.
      SCOPED_TRACE(std::string(locale) + ": " + c.what);
      const LoadErrorText text = loadErrorText(c.error, name);
      EXPECT_EQ(text.title, c.title);
      // Under de_DE the row "too large, count" expects 60.000.000, while "corrupt" has a null
      // deMessage and falls back to the English text.
      EXPECT_EQ(text.message, german && !c.deMessage.isNull() ? c.deMessage : c.enMessage);
    }
  }
}

// Compares whole results, so the two overloads can't drift apart for this error.
TEST(LoadErrorText, MeshLoadErrorOverloadMatchesTheExceptionOne) {
  const MeshLoadError error = MeshLoadError::corrupt("3MF XML: mismatched end tag");
  EXPECT_EQ(loadErrorText(error, QStringLiteral("part.3mf")),
            loadErrorText(std::make_exception_ptr(error), QStringLiteral("part.3mf")));
}

TEST(LoadErrorText, NoErrorAtAllStillNamesTheFile) {
  // Rethrowing a null exception_ptr is undefined behaviour, so loadErrorText has to answer this
  // case without doing so.
  const LoadErrorText text = loadErrorText(std::exception_ptr(), QStringLiteral("a.stl"));
  EXPECT_EQ(text.title, QStringLiteral("Couldn't open \u201Ca.stl\u201D"));
  // Only asks for some message; its wording is left open here.
  EXPECT_FALSE(text.message.isEmpty());
}

}  // namespace
}  // namespace quenlo::app
