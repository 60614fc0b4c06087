/*
 * Checks the values that loading a model passes to its caller: the error with its kinds and
 * payloads, the warnings, the read result and the finished model. The largest part covers how a
 * thrown exception of whatever type is turned into a MeshLoadError, since code further up then has
 * one type to handle. Tables pin the exact message texts, the capacity growth formula and the
 * names and file extensions of formats that are recognised but not supported. Several tables also
 * fix an order, so a new entry needs its row in the same place.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <future>
#include <new>
#include <stdexcept>
#include <system_error>

#include "mesh/read/load_warning.h"
#include "mesh/load/loaded_model.h"
#include "mesh/memory.h"
#include "mesh/mesh_load_error.h"
#include "mesh/read/read_result.h"
#include "mesh/unsupported_format.h"
#include "tests/mesh/test_meshes.h"

namespace quenlo::mesh {
namespace {

// Throws the value and converts it inside the handler, because the conversion reads the exception
// being handled and there is none outside a catch block. Since E is deduced from the argument, the
// exception is thrown with its own type and not as a base class.
template <typename E>
MeshLoadError convert(E error) {
  try {
    throw error;
  } catch (...) {
    return MeshLoadError::fromCurrentException();
  }
}

TEST(MeshLoadError, CasesCarryTheirPayloads) {
  const MeshLoadError u = MeshLoadError::unsupported(UnsupportedFormat::step);
  EXPECT_EQ(u.kind, MeshLoadError::Kind::unsupported);
  EXPECT_EQ(u.format, UnsupportedFormat::step);
  // Without an argument the format stays absent, which stands for a file that was not recognised
  // at all.
  EXPECT_EQ(MeshLoadError::unsupported().format, std::nullopt);
  EXPECT_EQ(MeshLoadError::corrupt("ZIP: invalid entry CRC").reason, "ZIP: invalid entry CRC");
  EXPECT_EQ(MeshLoadError::truncated("3MF XML: x").kind, MeshLoadError::Kind::truncated);
  EXPECT_EQ(MeshLoadError::empty(7).vertexCount, 7);
  // The count comes before the limit. Both are plain integers, so swapped arguments would compile.
  const MeshLoadError big = MeshLoadError::tooLarge(51, 50);
  EXPECT_EQ(big.triangleCount, 51);
  EXPECT_EQ(big.limit, 50);
  const MeshLoadError io = MeshLoadError::io("Broken pipe", false);
  EXPECT_EQ(io.message, "Broken pipe");
  EXPECT_FALSE(io.isAccessProblem);
  const MeshLoadError changed = MeshLoadError::sourceChanged(10, 12);
  EXPECT_EQ(changed.expected, 10);
  EXPECT_EQ(changed.actual, 12);
  EXPECT_EQ(MeshLoadError::cancelled().kind, MeshLoadError::Kind::cancelled);
}

// Pairs differ in one thing at a time: the same text under another kind, another text under the
// same kind, or an absent limit against a present one. A comparison that left out a field would
// fail one of them.
TEST(MeshLoadError, EqualityComparesCaseAndPayload) {
  EXPECT_EQ(MeshLoadError::corrupt("a"), MeshLoadError::corrupt("a"));
  EXPECT_NE(MeshLoadError::corrupt("a"), MeshLoadError::truncated("a"));
  EXPECT_NE(MeshLoadError::corrupt("a"), MeshLoadError::corrupt("b"));
  EXPECT_NE(MeshLoadError::tooLarge(1, std::nullopt), MeshLoadError::tooLarge(1, 2));
  EXPECT_NE(MeshLoadError::io("x", true), MeshLoadError::io("x", false));
  EXPECT_EQ(MeshLoadError::cancelled(), MeshLoadError::cancelled());
}

TEST(MeshLoadError, WhatDescribesTheError) {
  struct Case {
    MeshLoadError error;
    const char* text;
  };
  // Absent payloads have their own wording: a missing format changes the whole phrase, and a
  // missing count prints as unknown rather than as 0.
  const Case cases[] = {
      {MeshLoadError::unsupported(UnsupportedFormat::gcode), "unsupported format: G-code"},
      {MeshLoadError::unsupported(), "unrecognised format"},
      {MeshLoadError::corrupt("ZIP: invalid entry CRC"), "corrupt: ZIP: invalid entry CRC"},
      {MeshLoadError::truncated("3MF XML: unexpected end"), "truncated: 3MF XML: unexpected end"},
      {MeshLoadError::empty(3), "no triangles (3 vertices read)"},
      {MeshLoadError::tooLarge(std::nullopt, 50), "too large (count unknown, limit 50)"},
      {MeshLoadError::io("No such file or directory", true),
       "read error: No such file or directory (access problem)"},
      {MeshLoadError::sourceChanged(1, 2), "source changed: expected 1 triangles, found 2"},
      {MeshLoadError::cancelled(), "cancelled"},
  };
  for (const Case& c : cases) EXPECT_STREQ(c.error.what(), c.text);
}

TEST(MeshLoadError, FromErrno) {
  struct Case {
    int error;
    const char* message;
    bool access;
  };
  // Only EPERM, ENOENT and EACCES count as access problems. The other codes are reported as plain
  // read errors, with the flag off.
  const Case cases[] = {
      {EPERM, "Operation not permitted", true}, {ENOENT, "No such file or directory", true},
      {EACCES, "Permission denied", true},      {EIO, "Input/output error", false},
      {EISDIR, "Is a directory", false},        {ENOSPC, "No space left on device", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MeshLoadError::fromErrno(c.error), MeshLoadError::io(c.message, c.access))
        << c.error;
    // The text of a system_error starts with the given context, yet the result must equal the bare
    // errno message. So the conversion has to work from the error code and not from what().
    const MeshLoadError viaSystemError =
        convert(std::system_error(c.error, std::generic_category(), "context"));
    EXPECT_EQ(viaSystemError, MeshLoadError::io(c.message, c.access)) << c.error;
  }
}

TEST(MeshLoadError, FromConvertsForeignErrors) {
  // A MeshLoadError passes unchanged.
  EXPECT_EQ(convert(MeshLoadError::corrupt("why")), MeshLoadError::corrupt("why"));
  EXPECT_EQ(convert(MeshLoadError::cancelled()), MeshLoadError::cancelled());

  // Memory pressure becomes tooLarge of memory without a count.
  EXPECT_EQ(convert(MemoryPressure(12345)), MeshLoadError::tooLarge(MeshLoadError::Limit::memory, std::nullopt, 12345));
  // bad_alloc carries no numbers, so the limit is measured during the conversion. It differs from
  // run to run, and the test can ask only for a positive value.
  const MeshLoadError outOfMemory = convert(std::bad_alloc());
  EXPECT_EQ(outOfMemory.kind, MeshLoadError::Kind::tooLarge);
  EXPECT_EQ(outOfMemory.triangleCount, std::nullopt);
  ASSERT_TRUE(outOfMemory.limit.has_value());
  EXPECT_GT(*outOfMemory.limit, 0);  // the available bytes of /proc/meminfo

  // File system errors keep their errno.
  const MeshLoadError missing = convert(std::filesystem::filesystem_error(
      "open", "/x", std::make_error_code(std::errc::no_such_file_or_directory)));
  // Neither the operation "open" nor the path "/x" shows up in the message. filesystem_error
  // derives from system_error, so its code gives the same result as a plain errno.
  EXPECT_EQ(missing, MeshLoadError::io("No such file or directory", true));

  // Errors of other categories and other exceptions keep their text.
  const MeshLoadError other =
      convert(std::system_error(std::make_error_code(std::future_errc::no_state)));
  // The code belongs to the future category, so its number must not be read as an errno, which
  // could wrongly set the access flag. The text depends on the standard library and is not
  // compared.
  EXPECT_EQ(other.kind, MeshLoadError::Kind::io);
  EXPECT_FALSE(other.isAccessProblem);
  EXPECT_EQ(convert(std::runtime_error("odd")), MeshLoadError::io("odd", false));
  // An int is not a std::exception and has no text to keep, so a fixed message stands in. A null
  // exception pointer ends the same way.
  EXPECT_EQ(convert(42), MeshLoadError::io("Unknown error", false));
  EXPECT_EQ(MeshLoadError::from(nullptr), MeshLoadError::io("Unknown error", false));
}

TEST(MeshLoadError, AvailableMemoryIsRead) { EXPECT_GT(availableMemoryBytes(), 0); }

// The result is the larger of wanted and old + old/2 + 16. For example 16 gives 16 + 8 + 16 = 40,
// and 101 gives 101 + 50 + 16 = 167. A negative old counts as 0, and a sum beyond INT64_MAX stops
// there instead of wrapping.
TEST(GrownCapacity, Table) {
  struct Case {
    int64_t old, wanted, expected;
  };
  const Case cases[] = {
      {0, 0, 16},        {0, 1, 16},       {0, 100, 100},
      {16, 17, 40},      {100, 10, 166},   {101, 0, 167},
      {1000, 5000, 5000}, {INT64_MAX - 10, 0, INT64_MAX}, {-5, 3, 16},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(grownCapacity(c.old, c.wanted), c.expected) << c.old << " " << c.wanted;
    // The third argument does not enter the result: 8 here and 0 further down follow the same
    // formula.
    EXPECT_EQ(grownCapacity(c.old, c.wanted, 8), c.expected) << c.old << " " << c.wanted;
  }
  EXPECT_EQ(grownCapacity(2'000'000, 0, 8), 3'000'016);  // large: passes the hook
  EXPECT_EQ(grownCapacity(10, 0, 0), 31);
}

TEST(UnsupportedFormat, TableOfLabelsAndExtensions) {
  struct Case {
    UnsupportedFormat format;
    const char* raw;
    const char* label;
    std::vector<std::string_view> extensions;
  };
  using U = UnsupportedFormat;
  const Case cases[] = {
      {U::dwg, "dwg", "DWG", {"dwg"}},
      {U::dxf, "dxf", "DXF", {"dxf"}},
      {U::step, "step", "STEP", {"step", "stp", "stpz", "p21"}},
      {U::iges, "iges", "IGES", {"iges", "igs"}},
      {U::gltf, "gltf", "glTF", {"gltf"}},
      {U::glb, "glb", "GLB", {"glb"}},
      {U::fbx, "fbx", "FBX", {"fbx"}},
      {U::blend, "blend", "BLEND", {"blend"}},
      {U::threeDS, "threeDS", "3DS", {"3ds"}},
      {U::dae, "dae", "DAE", {"dae"}},
      {U::skp, "skp", "SKP", {"skp"}},
      {U::amf, "amf", "AMF", {"amf"}},
      {U::vrml, "vrml", "VRML", {"wrl", "vrml"}},
      {U::x3d, "x3d", "X3D", {"x3d", "x3dv", "x3db"}},
      {U::usd, "usd", "USD", {"usd", "usda", "usdc", "usdz"}},
      {U::threeDM, "threeDM", "3DM", {"3dm"}},
      {U::sldprt, "sldprt", "SLDPRT", {"sldprt", "sldasm"}},
      {U::f3d, "f3d", "F3D", {"f3d", "f3z"}},
      {U::ipt, "ipt", "IPT", {"ipt", "iam"}},
      {U::parasolid, "parasolid", "X_T", {"x_t", "x_b"}},
      {U::gcode, "gcode", "G-code", {"gcode", "gco", "bgcode"}},
      {U::archive, "archive", "ZIP", {"zip"}},
  };
  // Equal sizes together with the index check in the loop mean that each format has a row and that
  // the order matches. A format added to the enum list fails here until the table has it too.
  ASSERT_EQ(std::size(cases), allUnsupportedFormats.size());
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(allUnsupportedFormats[i], c.format) << c.raw;
    EXPECT_EQ(rawValue(c.format), c.raw);
    EXPECT_EQ(unsupportedFormatFromRawValue(c.raw), c.format);
    EXPECT_EQ(label(c.format), c.label);
    // Copied into a vector so that the extensions compare element by element, including their
    // order.
    const auto ext = extensions(c.format);
    EXPECT_EQ(std::vector<std::string_view>(ext.begin(), ext.end()), c.extensions) << c.raw;
  }
  // Raw values are matched with their case. "STEP" is the label of the format whose raw value is
  // "step", so labels cannot be parsed back.
  EXPECT_EQ(unsupportedFormatFromRawValue("STEP"), std::nullopt);
}

TEST(LoadWarning, EqualityComparesCaseAndPayload) {
  EXPECT_EQ(LoadWarning::truncated(std::nullopt, 5), LoadWarning::truncated(std::nullopt, 5));
  EXPECT_NE(LoadWarning::truncated(10, 5), LoadWarning::truncated(std::nullopt, 5));
  // Both carry the same count, so only the kind tells them apart.
  EXPECT_NE(LoadWarning::nonFiniteTrianglesSkipped(3), LoadWarning::invalidFacesSkipped(3));
  EXPECT_EQ(LoadWarning::openedFromArchive("a.stl", 2), LoadWarning::openedFromArchive("a.stl", 2));
  EXPECT_NE(LoadWarning::openedFromArchive("a.stl", 2), LoadWarning::openedFromArchive("a.stl", 3));
  EXPECT_EQ(LoadWarning::materialLibraryMissing("m.mtl").fileName, "m.mtl");
  const LoadWarning mismatch = LoadWarning::triangleCountMismatch(10, 8);
  EXPECT_EQ(mismatch.kind, LoadWarning::Kind::triangleCountMismatch);
  EXPECT_EQ(mismatch.declared, 10);
  EXPECT_EQ(mismatch.actual, 8);
}

TEST(LoadedModel, DrawnTriangleCountDefaultsToTheStatistics) {
  const auto mesh = test::makeMesh(test::unitCube());
  MeshStats stats;
  stats.triangleCount = 12;
  // The last argument is left out, so the drawn count is taken from the statistics. The second
  // model passes 30 and keeps it although the statistics say 12, as a simplified model may draw a
  // different number than was read.
  const LoadedModel plain(mesh, stats, MeshFormat::stlBinary, std::nullopt, false, {}, std::nullopt);
  EXPECT_EQ(plain.drawnTriangleCount, 12);
  const LoadedModel given(mesh, stats, MeshFormat::threeMF, LengthUnit::inch, true,
                          {LoadWarning::openedFromArchive("a.3mf", 1)}, "a.3mf", 30);
  EXPECT_EQ(given.drawnTriangleCount, 30);
  EXPECT_EQ(given.unit, LengthUnit::inch);
  EXPECT_TRUE(given.simplified);
  EXPECT_EQ(given.archiveEntry, "a.3mf");
  EXPECT_EQ(given.warnings.size(), 1u);
  EXPECT_EQ(given.mesh, mesh);
}

TEST(ReadResult, Fields) {
  const ReadResult r{MeshFormat::ply, std::nullopt, 1, 42, {}, std::nullopt};
  EXPECT_EQ(r.triangleCount, 42);
  // Comparing the value with itself mainly requires that an equality operator exists and holds
  // across the absent fields.
  EXPECT_EQ(r, r);
}

}  // namespace
}  // namespace quenlo::mesh
