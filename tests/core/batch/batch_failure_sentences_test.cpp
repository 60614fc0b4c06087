// Failures whose sentence used to name another cause than the real one: a
// report that could not be saved, a file whose size cannot be real, a text
// named like a model, an output name that is a link out of the output
// folder, a placement that takes the model past the coordinate limit, and a
// missing output folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include "core/batch/batch_input_listing.h"
#include "core/batch/batch_item.h"
#include "core/batch/batch_output_naming.h"
#include "core/batch/batch_runner.h"
#include "core/convert/conversion_error.h"
#include "core/convert/model_converter.h"
#include "mesh/display_text.h"
#include "mesh/mesh_load_error.h"
#include "mesh/write/stl_record_writer.h"
#include "tests/core/batch_fixtures.h"

namespace quenlo::core {
namespace {

using namespace quenlo::core::testing;

// Gives no image for any mesh, so a batch using this hook does not depend on rendering.
BatchRunner::ThumbnailFunction noThumbnails() {
  return [](const mesh::Mesh&, const render::RGBA&, const render::RGBA&, int, bool,
            render::ViewMode) -> std::optional<QImage> { return std::nullopt; };
}

// The sentence of the single item of a batch over `in`.
std::string itemSentence(const fs::path& in, const fs::path& out, OutputFormat format,
                         OverwritePolicy policy) {
  // Both the conversion and the report are on, so the item goes through the reading for statistics
  // as well as being asked for a conversion.
  BatchOperations ops;
  ops.convert = conversion(format);
  ops.writeReport = true;
  BatchRunner::RunHooks hooks;
  hooks.thumbnail = noThumbnails();
  const BatchSummary s = BatchRunner::run(request(in, out, ops, policy), 1, {}, {}, hooks);
  // Any other count comes back as text, so the caller's comparison fails and shows it instead of
  // indexing past the end.
  if (s.results.size() != 1) return "results: " + std::to_string(s.results.size());
  return s.results[0].error.value_or("no error");
}

// Runs one conversion outside a batch and returns the sentence for whatever it throws. Success
// returns "converted", which matches no expected sentence, so a conversion that should have failed
// is noticed.
std::string convertSentence(const fs::path& source, const fs::path& target,
                            const ConversionOptions& options) {
  try {
    ModelConverter::convert(mesh::MeshSource::file(source), target, options,
                            mesh::LengthUnit::millimeter, {}, [] { return false; });
  } catch (...) {
    // The exception is current only inside the handler, so it has to be described here.
    return ModelConverter::describe(std::current_exception());
  }
  return "converted";
}

// A box from (-w, -w, zMin) to (w, w, zMax).
std::string slab(float w, float zMin, float zMax) {
  // The box is made with its full size and then moved by (-w, -w, zMin). For slab(10, -9'000'000,
  // 9'000'000) that is 20 by 20 by 18,000,000, moved by (-10, -10, -9,000,000).
  mesh::test::TriangleList list = box(2 * w, 2 * w, zMax - zMin);
  for (auto& t : list)
    for (mesh::Vec3* v : {&t.p, &t.q, &t.r}) *v = {v->x - w, v->y - w, v->z + zMin};
  return binaryStl(list);
}

// Points the temporary folder somewhere that takes no file while alive.
class UnusableTemporaryFolder {
 public:
  explicit UnusableTemporaryFolder(const fs::path& notAFolder) {
    // The old value is copied into a string because the pointer from getenv may no longer be valid
    // once setenv has run. The variable belongs to the whole process, so the object should live no
    // longer than the call it is meant for.
    if (const char* old = std::getenv("TMPDIR")) old_ = old;
    ::setenv("TMPDIR", notAFolder.c_str(), 1);
  }
  ~UnusableTemporaryFolder() {
    if (old_) ::setenv("TMPDIR", old_->c_str(), 1);
    else ::unsetenv("TMPDIR");
  }

 private:
  // Empty when the variable was not set at all; the destructor then removes it instead of leaving
  // an empty value behind.
  std::optional<std::string> old_;
};

TEST(BatchFailureSentences, EachNamesTheRealCause) {
  struct Case {
    const char* name;
    // Builds the files in the fresh folder, runs the batch or conversion and returns its sentence.
    std::function<std::string(TempDir&)> sentence;
    // Runs after `sentence` on the same folder, because an expected sentence can contain a path
    // inside it.
    std::function<std::string(TempDir&)> expected;
    std::string wrong;  // the sentence of the wrong cause, never part of the answer
  };
  const Case cases[] = {
      {"a report in the way of a folder",
       [](TempDir& d) {
         writeBytes(d / "in/m.stl", cubeStl());
         // Writing a file below summary.csv makes that name a non-empty folder, which the report
         // cannot replace even under the replace policy. The error then sits on the summary as a
         // whole, not on an item.
         writeBytes(d / "out/summary.csv/keep", "x");
         BatchOperations ops;
         ops.writeReport = true;
         return BatchRunner::run(request(d / "in", d / "out", ops, OverwritePolicy::replace), 1,
                                 {}, {})
             .error.value_or("no error");
       },
       [](TempDir&) {
         return "The report could not be saved: " + std::string(std::strerror(EISDIR)) + ".";
       },
       "The file could not be saved"},
      {"a 100 GB file of holes, in a batch",
       [](TempDir& d) {
         writeBytes(d / "in/huge.stl", "");
         // Extending the empty file leaves holes that take no disk space and read as zeros. A
         // binary STL keeps its triangle count at byte 80, so the count is 0 while the size is
         // 107,374,182,400 bytes. A file system that refuses such a size yields "no file", which
         // fails the comparison.
         if (::truncate((d / "in/huge.stl").c_str(), off_t(100) << 30) != 0) return std::string("no file");
         return itemSentence(d / "in", d / "out", OutputFormat::threeMF, OverwritePolicy::rename);
       },
       [](TempDir&) { return std::string("The file is damaged or not a valid model."); },
       "more memory"},
      {"a 100 GB file of holes, exported as binary STL",
       [](TempDir& d) {
         writeBytes(d / "huge.stl", "");
         if (::truncate((d / "huge.stl").c_str(), off_t(100) << 30) != 0) return std::string("no file");
         // The same kind of file without a batch around it: no memory is reserved by a runner
         // here, and the converter alone has to find the damage.
         return convertSentence(d / "huge.stl", d / "out.stl", conversion(OutputFormat::stlBinary));
       },
       [](TempDir&) { return std::string("The file is damaged or not a valid model."); },
       "more memory"},
      {"a read-me saved as a model, in a batch",
       [](TempDir& d) {
         // These 47 bytes are shorter than the 84 bytes that open a binary STL, and they do not
         // start with the "solid" of a text STL.
         writeBytes(d / "in/model.stl", "# Calibration cube\n\nPrint it at 0.2 mm layers.\n");
         return itemSentence(d / "in", d / "out", OutputFormat::threeMF, OverwritePolicy::rename);
       },
       [](TempDir&) { return std::string("This file is not a 3D model format Quenlo can open."); },
       "damaged"},
      {"a UTF-16 note saved as an OBJ, in a batch",
       [](TempDir& d) {
         // The length is given because the text contains zero bytes; without it the string would
         // end after three bytes, at the zero that follows N. FF FE is the byte order mark of
         // little-endian UTF-16.
         writeBytes(d / "in/model.obj", std::string("\xFF\xFEN\0o\0t\0e\0s\0\n\0", 14));
         return itemSentence(d / "in", d / "out", OutputFormat::threeMF, OverwritePolicy::rename);
       },
       [](TempDir&) { return std::string("This file is not a 3D model format Quenlo can open."); },
       "damaged"},
      {"an output name that links out of the output folder",
       [](TempDir& d) {
         writeBytes(d / "in/m.stl", cubeStl());
         // The link's target exists, and the replace policy would allow an existing output to be
         // overwritten, so it is the link itself that has to stop the write.
         writeBytes(d / "elsewhere/m.3mf", "kept");
         fs::create_directories(d / "out");
         fs::create_symlink(d / "elsewhere/m.3mf", d / "out/m.3mf");
         const std::string s =
             itemSentence(d / "in", d / "out", OutputFormat::threeMF, OverwritePolicy::replace);
         // The right sentence is not enough: the file outside must also still hold its old
         // content.
         return readText(d / "elsewhere/m.3mf") == "kept" ? s : "written through the link";
       },
       [](TempDir& d) {
         return "The output file \"" + mesh::shownPath(d / "out/m.3mf") +
                "\" is a link to a place outside the output folder, so it was not written.";
       },
       "can't be opened or created"},
      {"placement past the coordinate limit",
       [](TempDir& d) {
         // Fits as it is (|z| up to 9,000,000); resting on the bed puts its
         // top at 18,000,000.
         writeBytes(d / "tall.stl", slab(10, -9'000'000, 9'000'000));
         ConversionOptions o = conversion(OutputFormat::threeMF);
         o.placeOnBed = true;
         return convertSentence(d / "tall.stl", d / "tall.3mf", o);
       },
       [](TempDir&) { return ConversionError::placementTooLarge().errorDescription(); },
       "Use a smaller scale"},
      {"a scale past the coordinate limit still names the scale",
       [](TempDir& d) {
         writeBytes(d / "tall.stl", slab(10, -9'000'000, 9'000'000));
         ConversionOptions o = conversion(OutputFormat::threeMF);
         o.placeOnBed = true;
         // Doubling alone takes |z| from 9,000,000 to 18,000,000, so the scale is the cause to
         // name even though placing on the bed is also on.
         o.scale = 2;
         return convertSentence(d / "tall.stl", d / "tall.3mf", o);
       },
       [](TempDir&) {
         return ModelConverter::describe(
             mesh::MeshLoadError::corrupt(std::string(mesh::scaledCoordinateTooLarge)));
       },
       "Place on the bed"},
      {"a missing output folder while the temporary folder takes nothing",
       [](TempDir& d) {
         writeBytes(d / "m.stl", cubeStl());
         writeBytes(d / "not-a-folder", "x");
         // Lives until the sentence has been made, so the conversion and its error both happen
         // while TMPDIR names a regular file. The variable is restored before the next case
         // starts.
         const UnusableTemporaryFolder tmp(d / "not-a-folder");
         // "missing" is never created, so the answer must be ENOENT for the target's folder and
         // not a failure of the temporary folder.
         return convertSentence(d / "m.stl", d / "missing/m.stl",
                                conversion(OutputFormat::stlBinary));
       },
       [](TempDir&) {
         return "The file could not be saved: " + std::string(std::strerror(ENOENT));
       },
       "No space left on device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    const std::string sentence = c.sentence(d);
    EXPECT_EQ(sentence, c.expected(d));
    // Once the sentences are equal this also guards the table itself: an expected sentence that
    // contained the wrong cause would fail here.
    EXPECT_EQ(sentence.find(c.wrong), std::string::npos) << sentence;
    // These two names are targets of direct conversions in the table, and a failed conversion must
    // leave no file there. Cases that use other names pass both checks without effort.
    EXPECT_FALSE(fs::exists(d / "out.stl"));
    EXPECT_FALSE(fs::exists(d / "tall.3mf"));
  }
}

}  // namespace
}  // namespace quenlo::core
