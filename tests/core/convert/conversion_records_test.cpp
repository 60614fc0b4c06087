/*
 * Pins down the small value types and pure helpers around a conversion: the output format table,
 * equality of options and errors, the sentence shown for each error, scale arithmetic and the name
 * of the material file. No model is read or written; the tests compare return values with fixed
 * tables or with the exporter's own arithmetic. Errors reach ModelConverter::describe as exception
 * pointers made by thrown, the same form a catch-all handler would hold. Sentences and raw names
 * are compared in full, so a change of wording or spelling has to be made here too.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>
#include <system_error>

#include "core/convert/conversion_error.h"
#include "core/convert/conversion_helpers.h"
#include "core/convert/conversion_options.h"
#include "core/convert/output_format.h"
#include "mesh/memory.h"
#include "mesh/write/scaled_stl_exporter.h"

namespace quenlo::core {
namespace {

using mesh::LengthUnit;
using mesh::MeshLoadError;
using mesh::UnsupportedFormat;

// Throws the value and captures it again, which gives an exception_ptr for any copyable type, even
// the int 42 used below. The throw uses the static type E, so pass the concrete error: an object
// passed as its base class would lose its derived part.
template <typename E>
std::exception_ptr thrown(E error) {
  try {
    throw error;
  } catch (...) {
    return std::current_exception();
  }
}

TEST(OutputFormat, Table) {
  const struct {
    OutputFormat format;
    const char* raw;
    const char* name;
    const char* extension;
    int64_t bytes;
    bool colors;
  } cases[] = {
      {OutputFormat::stlBinary, "stlBinary", "STL (binary)", "stl", 90, true},
      {OutputFormat::stlAscii, "stlAscii", "STL (ASCII)", "stl", 320, false},
      {OutputFormat::obj, "obj", "OBJ", "obj", 210, true},
      {OutputFormat::ply, "ply", "PLY", "ply", 150, true},
      {OutputFormat::threeMF, "threeMF", "3MF", "3mf", 290, true},
  };
  // Must be an ASSERT: the loop indexes allOutputFormats by the table's positions and would read
  // past its end if the table were longer.
  ASSERT_EQ(std::size(cases), allOutputFormats.size());
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    // The order of allOutputFormats is part of the check, not just its content.
    EXPECT_EQ(allOutputFormats[i], c.format);
    EXPECT_EQ(rawValue(c.format), c.raw);
    // Raw names must survive the round trip, from format to text and back to the same format.
    EXPECT_EQ(outputFormatFromRawValue(c.raw), c.format);
    EXPECT_EQ(displayName(c.format), c.name);
    EXPECT_EQ(fileExtension(c.format), c.extension);
    EXPECT_EQ(bytesPerTriangle(c.format), c.bytes);
    EXPECT_EQ(canStoreColors(c.format), c.colors);
  }
  // Parsing is exact: another letter case, a file extension such as "3mf" or an empty text gives
  // nullopt and no nearest match.
  for (const char* other : {"STL", "ThreeMF", "3mf", "stlbinary", ""})
    EXPECT_EQ(outputFormatFromRawValue(other), std::nullopt) << other;
}

TEST(ConversionOptions, EqualityComparesTheScaleAsANumber) {
  const ConversionOptions a{OutputFormat::obj, 2.5, LengthUnit::millimeter, 1000, true, false, true};
  ConversionOptions b = a;
  EXPECT_EQ(a, b);
  // An absent triangle limit is a value of its own and differs from the limit of 1000 in a.
  b.maxTriangles.reset();
  EXPECT_NE(a, b);
  b = a;
  b.convertsUnits = false;
  EXPECT_NE(a, b);
  // Comparing the bytes of the scale would get both cases below wrong: 0.0 and -0.0 differ in
  // their sign bit yet are equal numbers, while a NaN has the same bytes as its copy yet is
  // unequal.
  ConversionOptions zero = a, negativeZero = a;
  zero.scale = 0.0;
  negativeZero.scale = -0.0;
  EXPECT_EQ(zero, negativeZero);
  ConversionOptions nan = a;
  nan.scale = std::numeric_limits<double>::quiet_NaN();
  // Options with a NaN scale are not even equal to themselves, so code that looks for a change by
  // comparing will see one each time.
  EXPECT_NE(nan, nan);
}

TEST(Describe, EveryCaseHasItsSentence) {
  // Rows that look alike differ in one argument. empty(3) speaks of points or lines where empty(0)
  // does not, and tooLarge adds the triangle count and advice only when a count is known. The flag
  // of MeshLoadError::io picks between the sentence about access and the one that quotes the
  // system's text. The characters U+2068 and U+2069 around a folder isolate its text direction, so
  // a right-to-left name can't reorder the rest of the sentence.
  const struct {
    // An exception_ptr lets a single column hold unrelated types: the two error classes, standard
    // exceptions and a plain int.
    std::exception_ptr error;
    const char* sentence;
  } cases[] = {
      {thrown(MeshLoadError::unsupported(UnsupportedFormat::gcode)),
       "G-code holds printer instructions, not a 3D model."},
      {thrown(MeshLoadError::unsupported(UnsupportedFormat::archive)),
       "The ZIP archive contains no STL, OBJ, PLY or 3MF model."},
      {thrown(MeshLoadError::unsupported()), "This file is not a 3D model format Quenlo can open."},
      {thrown(MeshLoadError::unsupported(UnsupportedFormat::step)),
       "STEP files can't be opened. Export the model as STL, OBJ, 3MF or PLY."},
      {thrown(MeshLoadError::unsupported(UnsupportedFormat::gltf)),
       "glTF files can't be opened. Export the model as STL, OBJ, 3MF or PLY."},
      {thrown(MeshLoadError::corrupt("ZIP: invalid entry CRC")),
       "The file is damaged or not a valid model."},
      {thrown(MeshLoadError::truncated("binary STL: short")),
       "The file ends before its first complete triangle (it may be cut off)."},
      {thrown(MeshLoadError::empty(3)), "The file has points or lines but no triangles."},
      {thrown(MeshLoadError::empty(0)), "The file contains no triangles."},
      {thrown(MeshLoadError::tooLarge(std::nullopt, 100)),
       "The model is too large to convert on this computer."},
      {thrown(MeshLoadError::tooLarge(12345678, 100)),
       "The model is too large to convert on this computer (12345678 triangles). Export it as "
       "binary STL without simplifying, or use a computer with more memory."},
      // An archive past the reader's limits is no model more memory opens.
      {thrown(MeshLoadError::tooLarge(MeshLoadError::Limit::archiveEntries, 10'001, 10'000)),
       "The file is damaged or not a valid model."},
      {thrown(MeshLoadError::tooLarge(MeshLoadError::Limit::bytes, 2'147'483'649, 2'147'483'648)),
       "The file is damaged or not a valid model."},
      {thrown(MeshLoadError::tooLarge(MeshLoadError::Limit::memory, std::nullopt, 4096)),
       "The model is too large to convert on this computer."},
      {thrown(MeshLoadError::io("Permission denied", true)),
       "The file can't be read. It may have been moved, or access was removed."},
      {thrown(MeshLoadError::io("Input/output error", false)),
       "Reading or writing failed: Input/output error"},
      {thrown(MeshLoadError::sourceChanged(10, 12)),
       "The file changed while it was being converted. Try again."},
      {thrown(MeshLoadError::cancelled()), "Cancelled."},
      {thrown(ConversionError::writeFailed("No space left on device")),
       "The file could not be saved: No space left on device"},
      {thrown(ConversionError::folderUnavailable("/data/out put")),
       "The folder \"\u2068/data/out put\u2069\" can't be opened or created."},
      {thrown(ConversionError::invalidScale()), "The scale must be a positive number."},
      {thrown(ConversionError::invalidTriangleBudget()), "The triangle limit must be at least 4."},
      {thrown(ConversionError::targetIsSource()),
       "The output file would replace the file being converted. Choose another name or folder."},
      {thrown(ConversionError::thumbnailUnavailable()),
       "A thumbnail could not be rendered (no OpenGL graphics available)."},
      {thrown(ConversionError::noOperations()),
       "Choose at least one batch operation (convert, thumbnail or report)."},
      // Anything else goes through MeshLoadError::from first.
      {thrown(std::bad_alloc()), "The model is too large to convert on this computer."},
      {thrown(mesh::MemoryPressure(4096)), "The model is too large to convert on this computer."},
      {thrown(std::system_error(EACCES, std::generic_category())),
       "The file can't be read. It may have been moved, or access was removed."},
      {thrown(std::system_error(EIO, std::system_category())),
       "Reading or writing failed: Input/output error"},
      {thrown(std::runtime_error("odd")), "Reading or writing failed: odd"},
      {thrown(42), "Reading or writing failed: Unknown error"},
  };
  for (const auto& c : cases) EXPECT_EQ(ModelConverter::describe(c.error), c.sentence);
}

// Paths and system messages are arbitrary bytes, so describe must replace what is not valid UTF-8
// with U+FFFD, which is EF BF BD in bytes. 0xFF can't occur in UTF-8 at all, 0xC3 starts a
// two-byte character that is cut off, and 0xE6 starts a three-byte one. Each stray byte gives one
// replacement, and the text around it stays.
TEST(Describe, SentencesAreAlwaysUtf8) {
  EXPECT_EQ(ModelConverter::describe(thrown(ConversionError::folderUnavailable("/tmp/a\xFF"))),
            "The folder \"\u2068/tmp/a\xEF\xBF\xBD\u2069\" can't be opened or created.");
  EXPECT_EQ(ModelConverter::describe(thrown(MeshLoadError::io("bad \xC3", false))),
            "Reading or writing failed: bad \xEF\xBF\xBD");
  EXPECT_EQ(ModelConverter::describe(thrown(ConversionError::writeFailed("x\xE6"))),
            "The file could not be saved: x\xEF\xBF\xBD");
}

TEST(ConversionError, EqualityComparesCaseAndPayload) {
  EXPECT_EQ(ConversionError::writeFailed("a"), ConversionError::writeFailed("a"));
  EXPECT_NE(ConversionError::writeFailed("a"), ConversionError::writeFailed("b"));
  EXPECT_NE(ConversionError::folderUnavailable("/a"), ConversionError::folderUnavailable("/b"));
  EXPECT_EQ(ConversionError::targetIsSource(), ConversionError::targetIsSource());
  // Neither of these carries a payload, so the case alone has to tell them apart.
  EXPECT_NE(ConversionError::invalidScale(), ConversionError::invalidTriangleBudget());
  const ConversionError e = ConversionError::writeFailed("disk full");
  // Code that catches std::exception sees only what(), so it must give the same sentence as
  // errorDescription.
  EXPECT_STREQ(e.what(), e.errorDescription().c_str());
}

TEST(ScaleToFit, TargetOverUnitOverExtent) {
  // The arguments are the three minima followed by the three maxima, so the y extent is 4 - (-1) =
  // 5.
  const mesh::Bounds box(0, -1, 2, 20, 4, 2);  // extents 20, 5, 0
  EXPECT_EQ(ModelConverter::scaleToFit(mesh::ModelAxis::x, LengthUnit::millimeter, 100, box), 5.0);
  // The target is in millimeters and is divided by the unit's length first: 25.4 mm is 1 inch, and
  // 1 / 5 = 0.2. The expected values repeat the divisions in the same order because EXPECT_EQ
  // compares doubles exactly, and another order could round differently.
  EXPECT_EQ(ModelConverter::scaleToFit(mesh::ModelAxis::y, LengthUnit::inch, 25.4, box),
            25.4 / 25.4 / 5.0);
  EXPECT_EQ(ModelConverter::scaleToFit(mesh::ModelAxis::x, LengthUnit::centimeter, 10, box),
            10.0 / 10.0 / 20.0);
  // From here on no usable scale exists, and the answer is nullopt instead of a zero, infinite or
  // NaN scale. An extent of 0 would divide by zero, and an infinite one would shrink the model to
  // nothing.
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(ModelConverter::scaleToFit(mesh::ModelAxis::z, LengthUnit::millimeter, 10, box),
            std::nullopt);  // zero extent
  EXPECT_EQ(ModelConverter::scaleToFit(mesh::ModelAxis::x, LengthUnit::millimeter, 10,
                                       mesh::Bounds::empty),
            std::nullopt);
  EXPECT_EQ(ModelConverter::scaleToFit(mesh::ModelAxis::x, LengthUnit::millimeter, 10,
                                       mesh::Bounds(0, 0, 0, float(inf), 1, 1)),
            std::nullopt);
  // Only a positive, finite target size is accepted.
  for (double target : {0.0, -5.0, inf, nan})
    EXPECT_EQ(ModelConverter::scaleToFit(mesh::ModelAxis::x, LengthUnit::millimeter, target, box),
              std::nullopt)
        << target;
}

TEST(ScaleFromPercent, SharesTheExporterArithmetic) {
  for (LengthUnit from : mesh::allLengthUnits) {
    for (LengthUnit to : mesh::allLengthUnits) {
      for (double percent : {100.0, 50.0, 12.5, 333.0}) {
        // Exact equality holds only if both functions do the same operations in the same order. It
        // keeps a conversion and a scaled STL export from giving sizes that differ in the last
        // digits.
        EXPECT_EQ(ModelConverter::scaleFromPercent(percent, from, to),
                  mesh::ScaledStlExporter::scaleFactor(percent, from, to));
      }
      EXPECT_EQ(ModelConverter::unitScale(from, to),
                mesh::millimeters(from) / mesh::millimeters(to));
    }
  }
  EXPECT_EQ(ModelConverter::unitScale(LengthUnit::inch, LengthUnit::millimeter), 25.4);
  // Half of a model in meters, written in millimeters: 0.5 * 1000 = 500.
  EXPECT_EQ(ModelConverter::scaleFromPercent(50, LengthUnit::meter, LengthUnit::millimeter), 500);
}

// Only the last extension is replaced, so "a.b.obj" keeps its "a.b", and a name without one simply
// gains ".mtl". The old extension's letter case does not matter, and a relative path stays
// relative.
TEST(MaterialLibraryURL, ReplacesTheExtension) {
  EXPECT_EQ(ModelConverter::materialLibraryURL("/out/model.obj"), "/out/model.mtl");
  EXPECT_EQ(ModelConverter::materialLibraryURL("/out/model"), "/out/model.mtl");
  EXPECT_EQ(ModelConverter::materialLibraryURL("/out/a.b.obj"), "/out/a.b.mtl");
  EXPECT_EQ(ModelConverter::materialLibraryURL("rel/x.OBJ"), "rel/x.mtl");
}

}  // namespace
}  // namespace quenlo::core
