// Hostile input: every reader behind MeshLoader, the fast XML reader with the
// 3MF model-part reader, picking, sections and the cluster simplifier are fed
// damaged and adversarial data. Whatever comes in, the only acceptable
// outcomes are a model (within the limits asked for) or a MeshLoadError;
// any other exception, a sanitizer report or a runaway allocation is a fault.
//
// The damage is deterministic: small valid seeds built here are mutated with
// fixed random seeds (bit flips, special bytes, special 32-bit words, chunks
// duplicated, deleted or inserted, hostile tokens), truncated at every
// offset, and joined by a table of hand-made worst cases (huge counts, huge
// sizes, deep nesting, decompression bombs).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "mesh/read/data_byte_stream.h"
#include "mesh/formats/fast_xml_reader.h"
#include "mesh/formats/three_mf_model_part.h"
#include "mesh/simplify/cluster_simplifier.h"
#include "mesh/geometry/mesh_picker.h"
#include "mesh/geometry/mesh_slicer.h"
#include "tests/mesh/hostile_seeds.h"
#include "mesh/mesh_load_error.h"
#include "mesh/load/mesh_loader.h"
#include "mesh/read/mesh_source.h"
#include "mesh/read/parse_session.h"
#include "mesh/read/source_stream.h"
#include "tests/mesh/test_meshes.h"
#include "mesh/triangle_sink.h"
#include "tests/mesh/zip_test_builder.h"

namespace quenlo::mesh {
namespace {

using ziptest::Bytes;
using ziptest::Entry;
using hostileseeds::asciiStlText;
using hostileseeds::binaryStl;
using hostileseeds::bytesOf;
using hostileseeds::plyBinary;
using hostileseeds::putFloat;

// Float constants, because the vertex, ray and bounds fields they are put into hold floats.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// ---------------------------------------------------------------------------
// Seeds

const char* const objText =
    "# cube corner\nmtllib part.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0 0.5 0.5 0.5\nv 0 0 1\n"
    "vt 0 0\nvn 0 0 1\nusemtl red\nf 1/1/1 2/1/1 3/1/1\nf -1 -2 -3 1\ng side\nf 1 3 4\n";

// Handed to the loader under the name part.mtl. Its one material, red, is the one the OBJ seed
// asks for through mtllib and usemtl, so the material path runs as well.
const char* const mtlText = "newmtl red\nKd 1 0 0\n";

// One face has three corners and the other four, so the intact seed already takes the reader
// through a polygon that is not a triangle. The vertices carry uchar colours after their
// coordinates.
const char* const plyAsciiText =
    "ply\nformat ascii 1.0\ncomment tiny\nelement vertex 4\nproperty float x\nproperty float y\n"
    "property float z\nproperty uchar red\nproperty uchar green\nproperty uchar blue\n"
    "element face 2\nproperty list uchar int vertex_indices\nend_header\n"
    "0 0 0 255 0 0\n1 0 0 0 255 0\n0 1 0 0 0 255\n0 0 1 9 9 9\n3 0 1 2\n4 0 2 3 1\n";

// Object 1 has three triangles: one relies on the object's own colour, one names a colour group
// entry and one names a base material. Object 2 only refers to object 1, in another part.
// Character references and a number with an exponent are in the valid text, so mutations land
// inside them too.
const char* const modelPartText =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<model unit=\"centimeter\" xmlns=\"http://schemas.microsoft.com/3dmanufacturing/core/2015/02\" "
    "xmlns:m=\"http://schemas.microsoft.com/3dmanufacturing/material/2015/02\" "
    "xmlns:p=\"http://schemas.microsoft.com/3dmanufacturing/production/2015/06\">\n"
    "<metadata name=\"Title\">a &amp; b &#x41;&#66;</metadata>\n"
    "<resources>\n"
    "<m:colorgroup id=\"5\"><m:color color=\"#FF0000\"/><m:color color=\"#00FF00CC\"/></m:colorgroup>\n"
    "<basematerials id=\"6\"><base name=\"x\" displaycolor=\"#0000FF\"/></basematerials>\n"
    "<object id=\"1\" type=\"model\" pid=\"5\" pindex=\"0\"><mesh><vertices>\n"
    "<vertex x=\"0\" y=\"0\" z=\"0\"/><vertex x=\"1\" y=\"0\" z=\"0\"/><vertex x=\"0\" y=\"1\" z=\"0\"/>"
    "<vertex x=\"0\" y=\"0\" z=\"1e1\"/>\n"
    "</vertices><triangles>\n"
    "<triangle v1=\"0\" v2=\"1\" v3=\"2\"/><triangle v1=\"0\" v2=\"2\" v3=\"3\" pid=\"5\" p1=\"1\"/>"
    "<triangle v1=\"1\" v2=\"2\" v3=\"3\" pid=\"6\" p1=\"0\" p2=\"0\" p3=\"0\"/>\n"
    "</triangles></mesh></object>\n"
    "<object id=\"2\" type=\"support\"><components><component objectid=\"1\" "
    "transform=\"1 0 0 0 1 0 0 0 1 5 5 5\" p:path=\"/3D/other.model\"/></components></object>\n"
    "</resources>\n"
    "<build><item objectid=\"2\" transform=\"2 0 0 0 2 0 0 0 2 0 0 0\"/><item objectid=\"1\"/></build>\n"
    "<![CDATA[ ignored ]]><!-- note -->\n"
    "</model>\n";

// The model part without its reference to another part, for a package that
// holds only this one.
std::string singlePart(std::string text) {
  // The text must contain this exact string, leading space included. Otherwise find returns npos
  // and erase throws std::out_of_range, so a change to the attribute in modelPartText has to be
  // made here as well.
  const std::string_view reference = " p:path=\"/3D/other.model\"";
  text.erase(text.find(reference), reference.size());
  return text;
}

// Turns the text into bytes for the shared package builder of the same name. The qualified call is
// what reaches that builder.
Bytes threeMfPackage(std::string_view modelXml, bool deflated) {
  return hostileseeds::threeMfPackage(bytesOf(modelXml), deflated);
}

// What a seed is and how it goes in.
enum class Road {
  loader,     // MeshLoader::load and MeshLoader::read of a memory source
  modelPart,  // the fast XML reader feeding ModelPartReader
};

// A load costs from under a millisecond (text) to tens of milliseconds (an
// archive walked twice) under the sanitizers; the case counts keep the whole
// file to seconds.
struct Seed {
  const char* label;
  const char* displayName;  // nullptr: no name
  Road road;
  Bytes bytes;
  int mutations = 0;        // random mutants
  size_t cuts = 0;          // truncation points; every offset when the seed is no longer
  bool everyByte = false;   // a special byte at every offset
};

// Built afresh on each call, so a test can keep or change what it gets without affecting another
// one.
std::vector<Seed> seeds() {
  // The trailing values are mutations, cuts and everyByte, in that order. The plain binary STL is
  // 84 bytes of header and count plus two records of 50, 184 in all, so its 184 cuts cover every
  // offset. A larger seed gets fewer cuts than bytes and is sampled. The labels are also keys:
  // SourcesThatMisstateTheirSize picks its seeds by them.
  return {
      {"binary STL", "part.stl", Road::loader, binaryStl(), 40, 184, true},
      {"binary STL with a solid header", nullptr, Road::loader, binaryStl("solid but binary"), 20, 20},
      {"ASCII STL", "part.stl", Road::loader, bytesOf(asciiStlText), 120, 120},
      {"ZIP with a stored STL", "models.zip", Road::loader,
       ziptest::makeArchive({Entry("readme.txt", bytesOf("hi")), Entry("dir/part.stl", binaryStl())}), 20, 20},
      {"ZIP with a deflated STL", "models.zip", Road::loader,
       ziptest::makeArchive({Entry("part.stl", bytesOf(asciiStlText)).deflate()}), 20, 20},
      {"ZIP with data descriptors", nullptr, Road::loader,
       ziptest::makeArchive({Entry("a.stl", binaryStl()).deflate().with(ziptest::Descriptor::signed32),
                             Entry("b.stl", bytesOf(asciiStlText)).deflate().with(ziptest::Descriptor::unsigned64)}),
       20, 20},
      {"ZIP with Zip64 sizes", nullptr, Road::loader,
       ziptest::makeArchive({Entry("p.stl", binaryStl()).deflate().zip64Sizes()}), 20, 20},
      {"OBJ", "part.obj", Road::loader, bytesOf(objText), 120, 75},
      {"ASCII PLY", "part.ply", Road::loader, bytesOf(plyAsciiText), 100, 100},
      {"binary PLY, little-endian", nullptr, Road::loader, plyBinary(false), 100, 110, true},
      {"binary PLY, big-endian", nullptr, Road::loader, plyBinary(true), 40, 50},
      {"3MF package", "part.3mf", Road::loader, threeMfPackage(singlePart(modelPartText), true), 30, 30},
      {"3MF model part", nullptr, Road::modelPart, bytesOf(modelPartText), 400, 400},
  };
}

// ---------------------------------------------------------------------------
// Running one input

LoadOptions smallLimits() {
  // The worst cases are sized against these numbers. 3001 STL records are one over the source
  // limit, 2001 facets pass it but exceed the display budget, 41 archive entries exceed 16, and 3
  // MiB of zeros is three times the 1 MiB of inflated bytes. Changing a limit can quietly turn
  // such a case into an ordinary load.
  LoadOptions o;
  o.maxDisplayTriangles = 1000;
  o.closedCheckMaxTriangles = 1000;
  o.maxSourceTriangles = 3000;
  o.maxArchiveEntries = 16;
  o.maxUncompressedBytes = 1 << 20;
  o.maxCompressionRatio = 2;
  return o;
}

std::string hexOf(const Bytes& b) {
  // A failure message shows at most 2048 bytes, which is 4096 hex digits, so a failing case of
  // several megabytes doesn't flood the log. The full length is added when bytes were left out.
  const size_t shown = std::min<size_t>(b.size(), 2048);
  std::string s;
  // Two digits and the terminating zero need three characters, which is the most a single byte can
  // print.
  char two[4];
  for (size_t i = 0; i < shown; ++i) {
    std::snprintf(two, sizeof two, "%02x", b[i]);
    s += two;
  }
  if (shown < b.size()) s += "... (" + std::to_string(b.size()) + " bytes)";
  return s;
}

// The loader turns a foreign exception into corrupt "unexpected content: "
// + its text, and a memory source never fails to read, so either of those
// comes from a reader that threw something other than a MeshLoadError.
bool isConvertedForeignError(const MeshLoadError& e) {
  return e.kind == MeshLoadError::Kind::io ||
         (e.kind == MeshLoadError::Kind::corrupt && e.reason.starts_with("unexpected content: "));
}

void expectLoadError(const MeshLoadError& e, const std::string& what, const Bytes& input) {
  // A MeshLoadError is not enough by itself: one that stands in for a foreign exception still
  // fails the test. The check is non-fatal, so a sweep goes on to its next input.
  EXPECT_FALSE(isConvertedForeignError(e)) << what << ": " << e.what() << "\ninput " << hexOf(input);
}

// `alsoRead`: stream the input into a NullSink too. That is the same
// readers behind another driver, so the sweeps do it for a share of their
// inputs only.
void loadAndRead(const Bytes& input, const char* displayName, const LoadOptions& options,
                 const std::string& what, bool alsoRead) {
  // The same block backs both the load and the read below, so the two drivers see identical bytes.
  const ByteBlock block = makeByteBlock(input);
  // With no display name the format has to be found from the content alone. The companion file
  // goes along with every input, whatever its format, and lets the OBJ seed find its material
  // library.
  const MeshSource source = MeshSource::bytes(
      block, displayName ? std::optional<std::string>(displayName) : std::nullopt,
      {{"part.mtl", makeByteBlock(bytesOf(mtlText))}});
  // The first matching handler wins, so MeshLoadError has to stay ahead of the two broader ones,
  // which report a failure no matter what the exception says.
  try {
    const std::shared_ptr<const LoadedModel> model = MeshLoader::load(source, options);
    // A fatal assertion returns from this function, so the lines below never dereference a null
    // model or mesh. It also skips the read further down.
    ASSERT_NE(model, nullptr) << what;
    ASSERT_NE(model->mesh, nullptr) << what;
    // Two different limits apply. The mesh that comes out is held to the display budget, while the
    // count in the statistics is held to the source limit. With the small limits, 2001 facets may
    // be counted, but at most 1000 may be in the mesh.
    EXPECT_LE(model->mesh->triangleCount, options.maxDisplayTriangles) << what << "\ninput " << hexOf(input);
    EXPECT_LE(model->stats.triangleCount, options.maxSourceTriangles) << what << "\ninput " << hexOf(input);
    const Bounds& b = model->mesh->bounds;
    // An empty mesh has no corners to bound, so finite bounds are asked for only when there is at
    // least one triangle.
    if (model->mesh->triangleCount > 0) {
      for (float f : {b.min.x, b.min.y, b.min.z, b.max.x, b.max.y, b.max.z})
        EXPECT_TRUE(std::isfinite(f)) << what << ": mesh bounds\ninput " << hexOf(input);
    }
  } catch (const MeshLoadError& e) {
    expectLoadError(e, what + " (load)", input);
  } catch (const std::exception& e) {
    ADD_FAILURE() << what << " (load): foreign exception " << e.what() << "\ninput " << hexOf(input);
  } catch (...) {
    ADD_FAILURE() << what << " (load): unknown exception\ninput " << hexOf(input);
  }
  // Reached after a load that threw as well, so the read is tried on inputs the load has refused.
  if (!alsoRead) return;
  try {
    NullSink sink;
    // No display budget is checked here, because no mesh is built: the sink takes the triangles,
    // and only the source limit applies to the result.
    const ReadResult result = MeshLoader::read(source, sink, options);
    EXPECT_LE(result.triangleCount, options.maxSourceTriangles) << what;
  } catch (const MeshLoadError& e) {
    expectLoadError(e, what + " (read)", input);
  } catch (const std::exception& e) {
    ADD_FAILURE() << what << " (read): foreign exception " << e.what() << "\ninput " << hexOf(input);
  } catch (...) {
    ADD_FAILURE() << what << " (read): unknown exception\ninput " << hexOf(input);
  }
}

// Runs the model-part reader without the package around it. The XML reader pulls bytes from the
// stream and reports what it finds to the handler, which passes it to the part reader, and that
// fills the part. The objects are checked once the whole document has been parsed.
void readModelPart(const Bytes& input, const LoadOptions& options, const std::string& what) {
  try {
    SourceStream raw(std::make_unique<DataByteStream>(makeByteBlock(input)));
    // The session gets an empty source because the bytes arrive through the stream built above.
    // The input's length is passed along as its last argument.
    ParseSession session(MeshSource(), options, {}, nullptr, 0, int64_t(input.size()));
    ModelPart part;
    part.path = "3d/3dmodel.model";
    ModelPartReader reader(part, session, raw);
    // The XML reader and the part reader share this one stream, so it has to outlive both;
    // declaring it first ensures that.
    FastXmlReader xml(raw);
    FastModelHandler handler(reader);
    xml.parseDocument(handler);
    for (auto& [id, object] : part.objects) {
      // One ordinary range, one that starts below zero and overlaps the first, and one that starts
      // beyond 32 bits and ends before it begins. Overlapping, negative and reversed ranges must
      // leave the triangle list consistent.
      const InclusiveRange ranges[] = {{0, 0}, {-5, 1}, {int64_t(1) << 40, -1}};
      // The index checks below hold only after this call. A damaged part may name vertices that
      // don't exist, and this is the step that has to remove such triangles.
      object.dropHiddenAndInvalidTriangles(ranges);
      // Three indices make one triangle, so a remainder would mean that a triangle was removed
      // only in part.
      ASSERT_EQ(object.triangles.size() % 3, 0u) << what;
      for (int32_t index : object.triangles) {
        // Tested before the cast below, which would turn a negative index into a huge unsigned
        // value and make the message misleading.
        ASSERT_GE(index, 0) << what << "\ninput " << hexOf(input);
        // Vertices are stored as three floats each. With 4 vertices there are 12 floats, so index
        // 3 gives 9 and passes, while index 4 gives 12 and fails. The cast comes before the
        // multiplication, since 2147483647 * 3 would overflow a 32-bit int.
        ASSERT_LT(size_t(index) * 3, object.vertices.size()) << what << "\ninput " << hexOf(input);
      }
      if (object.colors) {
        // One colour for each triangle, against three indices for each triangle. Dropping a
        // triangle without its colour would break this and shift the colours of those after it.
        EXPECT_EQ(object.colors->size() * 3, object.triangles.size()) << what;
      }
    }
  } catch (const NotUtf8Xml&) {
    // A part that starts like UTF-16 is handed to the other parser.
  } catch (const MeshLoadError& e) {
    expectLoadError(e, what, input);
  } catch (const std::exception& e) {
    ADD_FAILURE() << what << ": foreign exception " << e.what() << "\ninput " << hexOf(input);
  } catch (...) {
    ADD_FAILURE() << what << ": unknown exception\ninput " << hexOf(input);
  }
}

// Only the label, name and road matter here, not the seed's own bytes: the input is passed
// separately because it is usually a damaged copy. For a model part, alsoRead has no effect.
void run(const Seed& seed, const Bytes& input, const LoadOptions& options, const std::string& what,
         bool alsoRead = true) {
  if (seed.road == Road::loader) {
    loadAndRead(input, seed.displayName, options, what, alsoRead);
  } else {
    readModelPart(input, options, what);
  }
}

// ---------------------------------------------------------------------------
// Mutations

const uint8_t specialBytes[] = {0x00, 0xFF, 0x7F, 0x80};
// Edges of 32-bit and 16-bit counts and offsets: the largest unsigned and signed values, the sign
// bit alone, zero, and both sides of the 16-bit limit.
const uint32_t specialWords[] = {0xFFFFFFFF, 0x7FFFFFFF, 0x80000000, 0, 0xFFFF, 0x10000};
// Number tokens sit at or past the edges of float, 32-bit and 64-bit ranges; for example, 1e39 is
// over the float maximum of about 3.4e38. The rest are keywords, line breaks and markup that can
// end a record early or start an unexpected one. Adding or removing a token changes which mutants
// the fixed seeds produce.
const char* const hostileTokens[] = {
    "1e39",   "-1e39", "nan",  "inf",     "99999999999999999999", "-9223372036854775808",
    "0x1p9999", "\n",  "\r",   "\0",      "facet normal",         "vertex",
    "endloop", "<a>",  "</a>", "&#0;",    "&#x110000;",           "&unknown;",
    "\"",     "=",     "/",    "-2147483648", "2147483648",        "element vertex 9223372036854775807\n",
    "f 1 2 ", "v ",    "<triangle v1=\"2147483647\" v2=\"-1\" v3=\"0\"/>",
};

// The zero check avoids a modulo by zero, which mutate would otherwise run into once an edit has
// emptied the bytes. The standard fixes the output of mt19937_64 but not that of its
// distributions, so taking the remainder gives the same mutants with every standard library.
uint64_t below(std::mt19937_64& random, uint64_t n) { return n == 0 ? 0 : random() % n; }

// One to four random edits of `seed`.
Bytes mutate(const Bytes& seed, std::mt19937_64& random) {
  // Edits are applied to a copy one after another, so a later one can hit what an earlier one
  // inserted. Each edit draws from the same generator, so adding a draw anywhere changes all the
  // mutants that follow for that seed.
  Bytes b = seed;
  const int edits = 1 + int(below(random, 4));
  for (int e = 0; e < edits; ++e) {
    // The end position is included so that chunks and tokens can be appended. It is not a valid
    // byte, which is why the cases that overwrite or erase test for it first.
    const size_t at = below(random, b.size() + 1);
    switch (below(random, 8)) {
      case 0:
        if (at < b.size()) b[at] ^= uint8_t(1u << below(random, 8));
        break;
      case 1:
        if (at < b.size()) b[at] = specialBytes[below(random, std::size(specialBytes))];
        break;
      case 2: {
        const uint32_t w = specialWords[below(random, std::size(specialWords))];
        // Least significant byte first, so a word such as 0x10000 reads back as that value in
        // little-endian fields. Close to the end, only the bytes that fit are written.
        for (size_t k = 0; k < 4 && at + k < b.size(); ++k) b[at + k] = uint8_t(w >> (8 * k));
        break;
      }
      case 3: {  // duplicate a chunk somewhere
        const size_t from = below(random, b.size());
        const size_t len = std::min<size_t>(b.size() - from, 1 + below(random, 96));
        // The chunk is copied out first, because inserting a vector's own range into itself is not
        // allowed: the insertion may move the elements being read.
        const Bytes chunk(b.begin() + from, b.begin() + from + len);
        b.insert(b.begin() + at, chunk.begin(), chunk.end());
        break;
      }
      case 4: {  // delete a chunk
        // The length is capped at what lies behind the position, so the erase below can't run past
        // the end. At the end position it comes to zero and nothing is erased.
        const size_t len = std::min<size_t>(b.size() - std::min(at, b.size()), 1 + below(random, 32));
        if (at < b.size()) b.erase(b.begin() + at, b.begin() + at + len);
        break;
      }
      case 5:
        // The position is never beyond the size, so this only shortens. It may empty the input;
        // later overwrites then do nothing, while a token can still be inserted at 0.
        b.resize(at);
        break;
      case 6: {
        const std::string_view token = hostileTokens[below(random, std::size(hostileTokens))];
        // The table's lone zero byte looks like an empty C string once it becomes a string_view,
        // so it is replaced by a view with an explicit length of 1. Without this, that token would
        // insert nothing.
        const std::string_view t = token.empty() ? std::string_view("\0", 1) : token;
        b.insert(b.begin() + at, t.begin(), t.end());
        break;
      }
      case 7:  // a random byte
        if (at < b.size()) b[at] = uint8_t(random());
        break;
    }
  }
  return b;
}

// ---------------------------------------------------------------------------
// The sweeps

TEST(HostileInputTest, SeedsAreReadable) {
  // The sweeps only mean something when the seeds themselves are good.
  for (const Seed& seed : seeds()) {
    SCOPED_TRACE(seed.label);
    const ByteBlock block = makeByteBlock(seed.bytes);
    try {
      if (seed.road == Road::loader) {
        const auto model = MeshLoader::load(
            MeshSource::bytes(block, seed.displayName ? std::optional<std::string>(seed.displayName) : std::nullopt,
                              {{"part.mtl", makeByteBlock(bytesOf(mtlText))}}),
            smallLimits());
        // An empty model would also count as a successful load, so at least one triangle is
        // required to show that the reader understood the seed.
        EXPECT_GE(model->stats.triangleCount, 1);
      } else {
        SourceStream raw(std::make_unique<DataByteStream>(block));
        ParseSession session(MeshSource(), smallLimits(), {}, nullptr, 0, int64_t(seed.bytes.size()));
        ModelPart part;
        ModelPartReader reader(part, session, raw);
        FastXmlReader xml(raw);
        FastModelHandler handler(reader);
        xml.parseDocument(handler);
        // Fatal, so that the lookup of object 1 below runs only when both objects of the text
        // arrived. Its three triangles give nine indices.
        ASSERT_EQ(part.objects.size(), 2u);
        EXPECT_EQ(part.objects.at(1).triangles.size(), 9u);
      }
    } catch (const MeshLoadError& e) {
      ADD_FAILURE() << e.what();
    }
  }
}

TEST(HostileInputTest, TruncatedSeeds) {
  for (const Seed& seed : seeds()) {
    const size_t size = seed.bytes.size();
    // Every seed has to state a nonzero number of cuts, because the default of 0 would divide by
    // zero here. The division rounds down, so the sweep may make more cuts than asked: 250 bytes
    // with 100 cuts give a step of 2 and 125 inputs.
    const size_t step = seed.cuts >= size ? 1 : size / seed.cuts;
    // Starts with the empty input and stops before the full length, as the whole seed is covered
    // by SeedsAreReadable.
    for (size_t n = 0; n < size; n += step) {
      run(seed, Bytes(seed.bytes.begin(), seed.bytes.begin() + n), smallLimits(),
          std::string(seed.label) + " cut at " + std::to_string(n), false);
    }
  }
}

TEST(HostileInputTest, RandomMutationsOfEverySeed) {
  const std::vector<Seed> all = seeds();
  for (size_t s = 0; s < all.size(); ++s) {
    // The generator is restarted for each seed from its position in the list. More mutations for
    // one seed leave the others' mutants alone, but inserting or reordering seeds changes the
    // mutants of those that move.
    std::mt19937_64 random(0x5EED0000u + s);
    for (int i = 0; i < all[s].mutations; ++i) {
      // Every fourth mutant is also streamed into the sink, so 40 mutations mean 40 loads and 10
      // reads.
      run(all[s], mutate(all[s].bytes, random), smallLimits(),
          std::string(all[s].label) + " mutation " + std::to_string(i), i % 4 == 0);
    }
  }
}

TEST(HostileInputTest, SpecialByteAtEveryOffset) {
  // Every header field, record and keyword of the small seeds takes one of
  // the special values once.
  for (const Seed& seed : seeds()) {
    if (!seed.everyByte) continue;
    for (size_t at = 0; at < seed.bytes.size(); ++at) {
      Bytes b = seed.bytes;
      // The value follows from the offset, so each offset gets one of the four values instead of
      // all of them. In a binary STL the count's top byte is at offset 83, and 83 % 4 is 3, so it
      // becomes 0x80 and a count of 2 turns into 0x80000002.
      b[at] = specialBytes[at % std::size(specialBytes)];
      run(seed, b, smallLimits(), std::string(seed.label) + " byte " + std::to_string(at), false);
    }
  }
}

// ---------------------------------------------------------------------------
// Hand-made worst cases

// Object 1 holds one triangle; object k + 1 holds `width` components of
// object k; the build places the last one. Optionally object 1 refers back
// to the top, closing a cycle.
std::string componentTree(int levels, int width, bool cycle = false) {
  // There are levels + 1 objects, and the top one expands to width to the power of levels copies
  // of the triangle. 62 levels of 2 give 2^62, which still fits a signed 64-bit count, while 21
  // levels of 8 give 2^63, which doesn't. The text itself stays small in both cases.
  std::string m =
      "<model xmlns=\"http://schemas.microsoft.com/3dmanufacturing/core/2015/02\"><resources>"
      "<object id=\"1\"><mesh><vertices><vertex x=\"0\" y=\"0\" z=\"0\"/><vertex x=\"1\" y=\"0\" z=\"0\"/>"
      "<vertex x=\"0\" y=\"1\" z=\"0\"/></vertices><triangles><triangle v1=\"0\" v2=\"1\" v3=\"2\"/>"
      "</triangles></mesh>";
  // Gives object 1 a component beside its mesh. With 3 levels of width 1 the path is 4, 3, 2, 1
  // and back to 4.
  if (cycle) m += "<components><component objectid=\"" + std::to_string(levels + 1) + "\"/></components>";
  m += "</object>";
  // Objects are written in ascending order, so apart from the closing reference of a cycle, each
  // component names an object that is already defined.
  for (int k = 2; k <= levels + 1; ++k) {
    m += "<object id=\"" + std::to_string(k) + "\"><components>";
    for (int i = 0; i < width; ++i) m += "<component objectid=\"" + std::to_string(k - 1) + "\"/>";
    m += "</components></object>";
  }
  return m + "</resources><build><item objectid=\"" + std::to_string(levels + 1) + "\"/></build></model>";
}

// Overwrites four bytes, least significant first, in a copy that it returns, so the caller's bytes
// stay intact. The position isn't checked: at + 4 must not exceed the size.
Bytes withWord(Bytes b, size_t at, uint32_t w) {
  for (int k = 0; k < 4; ++k) b[at + k] = uint8_t(w >> (8 * k));
  return b;
}

std::string repeated(std::string_view s, size_t n) {
  std::string out;
  // Some cases ask for a million repetitions, so the room is taken once instead of growing the
  // string step by step.
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

struct WorstCase {
  const char* label;
  const char* displayName;
  Road road;
  Bytes bytes;
  bool isHeavy = false;  // megabytes of input: one load with the small limits is enough
};

std::vector<WorstCase> worstCases() {
  const Bytes stl = binaryStl();
  // Three times the small limit of 1 MiB of inflated bytes, yet it deflates to a few kilobytes, so
  // the refusal has to come from what is inflated and not from the size of the archive.
  const Bytes bigZeros = Bytes(3 << 20, 0);
  // In a binary STL the count sits at offset 80 and the 50-byte records start at 84. Each record
  // begins with a 12-byte normal, followed by nine corner floats up to offset 48. The cases that
  // patch or size such data rely on this layout, and on the seed holding two records, at 84 and
  // 134.
  std::vector<WorstCase> cases = {
      {"binary STL count 0xFFFFFFFF", "part.stl", Road::loader, withWord(stl, 80, 0xFFFFFFFF)},
      {"binary STL count 0x7FFFFFFF without a name", nullptr, Road::loader, withWord(stl, 80, 0x7FFFFFFF)},
      {"binary STL header only, count 0xFFFFFFFF", "part.stl", Road::loader,
       withWord(Bytes(stl.begin(), stl.begin() + 84), 80, 0xFFFFFFFF)},
      {"binary STL of 84 zero bytes", "part.stl", Road::loader, Bytes(84, 0)},
      {"binary STL one record over the source limit", "part.stl", Road::loader,
       withWord(Bytes(84 + 50 * 3001, 0), 80, 3001)},
      {"binary STL of NaN and huge corners", "part.stl", Road::loader,
       [&] {
         Bytes b = stl;
         // Skips the normal and overwrites the nine corner floats of the first record with a NaN
         // bit pattern.
         for (size_t at = 84 + 12; at < 84 + 48; at += 4) b = withWord(b, at, 0x7FC00000);
         // The second record gets the largest finite float in every coordinate, so it passes a
         // test for finiteness, but sums of its corners overflow.
         for (size_t at = 134 + 12; at < 134 + 48; at += 4) b = withWord(b, at, 0x7F7FFFFF);
         return b;
       }()},
      {"ASCII STL with a line four times the first window", "part.stl", Road::loader,
       bytesOf("solid x\n facet normal " + std::string(1 << 18, '1') + "\n")},
      {"ASCII STL of 2001 facets, over the display budget", "part.stl", Road::loader,
       bytesOf("solid x\n" + [] {
         std::string s;
         // Facet i spans x from i to i + 1, so these are distinct, non-degenerate triangles that
         // have to be reduced for display. Each facet is written on one line, which also tests
         // that keywords aren't expected at line starts.
         for (int i = 0; i < 2001; ++i) {
           const std::string x = std::to_string(i), x1 = std::to_string(i + 1);
           s += " facet normal 0 0 1 outer loop vertex " + x + " 0 0 vertex " + x1 + " 0 0 vertex " + x +
                " 1 0 endloop endfacet\n";
         }
         return s;
       }() + "endsolid x\n")},
      {"ASCII STL with hostile numbers", "part.stl", Road::loader,
       bytesOf("solid x\nfacet normal nan inf -inf\nouter loop\nvertex 1e39 -1e39 0\n"
               "vertex 0x10 1e-9999 99999999999999999999999999999999999999999\nvertex - + .\nendloop\nendfacet\n"
               "facet\nouter loop\nvertex 1 2\nvertex\nendloop\nendfacet\nendsolid\n")},
      {"ASCII STL of only vertex lines", "part.stl", Road::loader,
       bytesOf("solid\n" + repeated("vertex 1 2 3\n", 5000))},
      {"ZIP entry with sizes 0xFFFFFFFF", "m.zip", Road::loader,
       ziptest::makeArchive({Entry("a.stl", stl).sizeField(0xFFFFFFFF).compressedSizeField(0xFFFFFFFF)})},
      {"ZIP stored entry claiming 0xFFFFFFFF bytes", "m.zip", Road::loader,
       ziptest::makeArchive({Entry("a.stl", stl).sizeField(0xFFFFFFFF)})},
      {"ZIP deflated entry with compressed size 0xFFFFFFFF", "m.zip", Road::loader,
       ziptest::makeArchive({Entry("a.stl", stl).deflate().compressedSizeField(0xFFFFFFFF)})},
      {"ZIP Zip64 sizes near 2^63", "m.zip", Road::loader,
       ziptest::makeArchive({Entry("a.stl", stl).zip64Sizes().sizeField(0x7FFFFFFFFFFFFFFFull)
                                 .compressedSizeField(0x7FFFFFFFFFFFFFFEull)})},
      {"ZIP Zip64 sizes of 2^64-1", "m.zip", Road::loader,
       ziptest::makeArchive({Entry("a.stl", stl).deflate().zip64Sizes().sizeField(~0ull).compressedSizeField(~0ull)})},
      {"ZIP descriptor entry with a lying descriptor", "m.zip", Road::loader,
       ziptest::makeArchive({Entry("a.stl", stl).deflate().with(ziptest::Descriptor::signed64).sizeField(~0ull)})},
      {"ZIP stored descriptor entry", "m.zip", Road::loader,
       ziptest::makeArchive({Entry("a.stl", stl).with(ziptest::Descriptor::unsigned32)})},
      {"ZIP name and extra lengths 0xFFFF over a short file", "m.zip", Road::loader,
       [&] {
         Bytes b = ziptest::makeArchive({Entry("a.stl", stl)}, false);
         // In the local header at the start of the archive, bytes 26 and 27 hold the name length
         // and 28 and 29 the extra length. Both become 65535, so together they point 131070 bytes
         // ahead.
         b[26] = b[27] = b[28] = b[29] = 0xFF;
         return b;
       }()},
      {"ZIP extra record with a length past its field", "m.zip", Road::loader,
       ziptest::makeArchive({Entry("a.stl", stl).zip64Sizes().extra({0x01, 0x00, 0xFF, 0xFF, 1, 2, 3})})},
      {"ZIP unknown method", "m.zip", Road::loader, ziptest::makeArchive({Entry("a.stl", stl).methodField(14)})},
      {"ZIP encrypted entry", "m.zip", Road::loader, ziptest::makeArchive({Entry("a.stl", stl).flags(1)})},
      {"ZIP bad CRC", "m.zip", Road::loader, ziptest::makeArchive({Entry("a.stl", stl).crcField(1)})},
      {"ZIP deflate bomb over the inflated limit", "m.zip", Road::loader,
       ziptest::makeArchive({Entry("a.stl", bigZeros).deflate()})},
      {"ZIP deflate bomb with stated sizes of 84", "m.zip", Road::loader,
       ziptest::makeArchive({Entry("a.stl", bigZeros).deflate().sizeField(84).compressedSizeField(84)})},
      {"ZIP deflated garbage", "m.zip", Road::loader,
       ziptest::makeArchive({Entry("a.stl", stl).deflate().payloadBytes(Bytes(300, 0xFF))})},
      {"ZIP inside a ZIP", "m.zip", Road::loader,
       ziptest::makeArchive({Entry("inner.stl", ziptest::makeArchive({Entry("a.stl", stl)}))})},
      {"ZIP with more entries than allowed", "m.zip", Road::loader,
       [&] {
         std::vector<Entry> many;
         for (int i = 0; i < 40; ++i) many.push_back(Entry("e" + std::to_string(i) + ".txt", bytesOf("x")));
         // The only mesh comes after 40 text entries, so under the small limits it lies beyond the
         // 16 entries allowed.
         many.push_back(Entry("a.stl", stl));
         return ziptest::makeArchive(many);
       }()},
      {"ZIP with a 65535-byte name of invalid UTF-8", "m.zip", Road::loader,
       ziptest::makeArchive({Entry("a.stl", stl).nameField(Bytes(65535, 0xC3)).flags(0x0800)})},
      {"ZIP of only a local header signature", "m.zip", Road::loader, Bytes{0x50, 0x4B, 0x03, 0x04}},
      {"PLY vertex count near 2^63", "p.ply", Road::loader,
       bytesOf("ply\nformat ascii 1.0\nelement vertex 9223372036854775807\nproperty float x\nproperty float y\n"
               "property float z\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n0 0 0\n")},
      {"PLY binary face count near 2^63", "p.ply", Road::loader,
       bytesOf("ply\nformat binary_little_endian 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
               "property float z\nelement face 9223372036854775806\nproperty list uint int vertex_indices\n"
               "end_header\n" + std::string(36, '\0') + "\xff\xff\xff\xff")},
      {"PLY with a list of 2^32-1 entries", "p.ply", Road::loader,
       bytesOf("ply\nformat binary_big_endian 1.0\nelement vertex 1\nproperty double x\nproperty double y\n"
               "property double z\nelement face 1\nproperty list uint uint vertex_indices\nend_header\n" +
               std::string(24, '\0') + std::string("\xff\xff\xff\xff\0\0\0\0", 8))},
      {"PLY with 100000 properties", "p.ply", Road::loader,
       bytesOf("ply\nformat ascii 1.0\nelement vertex 1\n" + repeated("property float x\n", 20'000) +
               "end_header\n0\n")},
      {"OBJ face with huge and negative references", "o.obj", Road::loader,
       bytesOf("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 99999999999999999999\nf -9223372036854775808 1 2\n"
               "f 0 1 2\nf 1/2/3/4 2 3\nf " + repeated("1 ", 20'000) + "\n")},
      {"OBJ with a line four times the first window", "o.obj", Road::loader,
       bytesOf("v " + std::string(1 << 18, '7') + "\n")},
      {"3MF model part with 20,000 attributes", nullptr, Road::modelPart,
       bytesOf("<model><resources><object id=\"1\"><mesh><vertices><vertex " + [] {
         std::string s;
         // All names differ, so nothing can be refused early as a duplicate. Comparing each name
         // with all the earlier ones would take about 200 million comparisons, which would show up
         // as a very slow test.
         for (int i = 0; i < 20'000; ++i) s += "a" + std::to_string(i) + "=\"1\" ";
         return s;
       }() + "/></vertices></mesh></object></resources></model>")},
      {"3MF model part with a duplicate among many attributes", nullptr, Road::modelPart,
       bytesOf("<model " + [] {
         std::string s;
         for (int i = 0; i < 5'000; ++i) s += "a" + std::to_string(i) + "=\"1\" ";
         // The list already holds a0 to a4999, so this repeats an early name at the very end,
         // after thousands of others.
         return s + "a17=\"2\"";
       }() + "/>")},
      {"3MF model part with hostile references", nullptr, Road::modelPart,
       bytesOf("<model a=\"&#x110000;&#xD800;&#0;&#99999999999999999999;&#x;&lt\">"
               "<resources><object id=\"&#49;\"><mesh><vertices><vertex x=\"&#49;&#x65;&#51;&#57;\" y=\"nan\" "
               "z=\"-inf\"/></vertices></mesh></object></resources></model>")},
      {"3MF model part with indices at the 32-bit edges", nullptr, Road::modelPart,
       bytesOf("<model><resources><object id=\"2147483647\"><mesh><vertices><vertex x=\"1\" y=\"2\" z=\"3\"/>"
               "</vertices><triangles><triangle v1=\"2147483647\" v2=\"-2147483648\" v3=\"0\"/>"
               "<triangle v1=\"0\" v2=\"0\" v3=\"0\" pid=\"2147483647\" p1=\"-1\"/>"
               "<triangle v1=\"4294967296\" v2=\"1\" v3=\"2\"/></triangles></mesh></object>"
               "<object id=\"-2147483648\"><components><component objectid=\"2147483647\" "
               "transform=\"nan 0 0 0 1 0 0 0 1 0 0 0\"/></components></object></resources></model>")},
      {"3MF model part with a DOCTYPE", nullptr, Road::modelPart,
       bytesOf("<!DOCTYPE model [<!ENTITY a \"&a;&a;\">]><model>&a;</model>")},
      {"3MF model part starting like UTF-16", nullptr, Road::modelPart, Bytes{0xFF, 0xFE, '<', 0, 'm', 0}},
      {"3MF components doubling 62 times", "x.3mf", Road::loader, threeMfPackage(componentTree(62, 2), false)},
      {"3MF components 8-wide over 21 levels", "x.3mf", Road::loader, threeMfPackage(componentTree(21, 8), true)},
      {"3MF component cycle", "x.3mf", Road::loader, threeMfPackage(componentTree(3, 1, true), false)},
      {"3MF components chained 5000 deep", "x.3mf", Road::loader, threeMfPackage(componentTree(5000, 1), true)},
      {"3MF package of a part nested 1,000,001 deep", "x.3mf", Road::loader,
       threeMfPackage("<model>" + repeated("<a>", 1'000'001), true), true},
      {"3MF package whose part starts like UTF-16", "x.3mf", Road::loader,
       threeMfPackage(std::string("\xFF\xFE<\0m\0o\0d\0e\0l\0>\0", 16), false)},
      {"3MF model part of many colour groups", nullptr, Road::modelPart,
       bytesOf("<model><resources>" + repeated("<colorgroup id=\"1\"><color color=\"#FFFFFF\"/></colorgroup>", 5000) +
               "</resources></model>")},
  };
  return cases;
}

TEST(HostileInputTest, WorstCasesEndInAModelOrALoadError) {
  LoadOptions defaults;
  for (const WorstCase& c : worstCases()) {
    // Only carries the label, name and road to run. The bytes stay empty because the input is
    // passed on its own.
    const Seed seed{c.label, c.displayName, c.road, {}};
    run(seed, c.bytes, smallLimits(), std::string(c.label) + " (small limits)", !c.isHeavy);
    // The XML reader has no limits of its own to vary.
    if (c.road == Road::loader && !c.isHeavy) run(seed, c.bytes, defaults, std::string(c.label) + " (default limits)");
  }
}

TEST(HostileInputTest, SourcesThatMisstateTheirSize) {
  // A file can change between the size query and the reads, and a caller may
  // state any size: detection, buffer sizing and progress must cope.
  const std::optional<int64_t> sizes[] = {std::nullopt, 0, -1, 83, std::numeric_limits<int64_t>::max()};
  // These must match the labels in seeds() letter for letter. A label that matches nothing raises
  // no error; its seed is simply left out of this test.
  const std::string_view chosen[] = {"binary STL", "ASCII STL", "ZIP with a stored STL", "OBJ",
                                     "binary PLY, little-endian", "3MF package"};
  for (const Seed& seed : seeds()) {
    if (std::find(std::begin(chosen), std::end(chosen), seed.label) == std::end(chosen)) continue;
    const ByteBlock block = makeByteBlock(seed.bytes);
    const int64_t actual = int64_t(seed.bytes.size());
    std::vector<std::optional<int64_t>> stated(std::begin(sizes), std::end(sizes));
    // Off by one in each direction from the true size, in addition to the fixed values, which
    // makes seven stated sizes for each seed.
    stated.insert(stated.end(), {actual - 1, actual + 1});
    for (const std::optional<int64_t>& size : stated) {
      const std::string what = std::string(seed.label) + " stated as " + (size ? std::to_string(*size) : "unknown");
      // The opener captures the block by value, which gives the source its own handle on the
      // bytes. Each call makes a new stream from the beginning, as needed when the loader opens a
      // source more than once.
      const MeshSource source(seed.displayName ? std::optional<std::string>(seed.displayName) : std::nullopt, size,
                              [block] { return std::make_unique<DataByteStream>(block); });
      try {
        const auto model = MeshLoader::load(source, smallLimits());
        EXPECT_LE(model->mesh->triangleCount, smallLimits().maxDisplayTriangles) << what;
      } catch (const MeshLoadError& e) {
        // The stream itself never fails, so a wrong stated size must not be reported as an io
        // error; this check rejects that kind.
        expectLoadError(e, what, seed.bytes);
      } catch (...) {
        ADD_FAILURE() << what << ": not a MeshLoadError";
      }
    }
  }
}

TEST(HostileInputTest, InflatedLimitStopsADeflateBomb) {
  // 3 MiB of zeros in about 3 KiB: the walk must stop at the inflated-bytes
  // limit instead of inflating everything.
  const Bytes zeros(3 << 20, 0);
  // The sizes in the archive are left truthful here. The cases in worstCases() include one with
  // the same content and false sizes.
  const Bytes zip = ziptest::makeArchive({Entry("a.stl", zeros).deflate()});
  try {
    MeshLoader::load(MeshSource::bytes(makeByteBlock(zip), "m.zip"), smallLimits());
    ADD_FAILURE() << "a bomb over the inflated limit loaded";
  } catch (const MeshLoadError& e) {
    // The kind matters, not just the failure: 3145728 bytes against a limit of 1048576 has to be
    // reported as too large, not as corrupt.
    EXPECT_EQ(e.kind, MeshLoadError::Kind::tooLarge) << e.what();
  }
}

TEST(HostileInputTest, HugeBinaryStlCountWithShortDataReadsOnlyTheRecordsThere) {
  // The header claims 2^32-1 records; the data holds two. The records read
  // are kept or the load fails, but nothing is sized from the claim.
  try {
    // Uses the default limits, since the small ones would set the claimed 4294967295 records
    // against a source limit of 3000 and leave the short data untested.
    const auto model = MeshLoader::load(MeshSource::bytes(makeByteBlock(withWord(binaryStl(), 80, 0xFFFFFFFF)), "a.stl"),
                                        LoadOptions());
    EXPECT_LE(model->stats.triangleCount, 2);
  } catch (const MeshLoadError& e) {
    // Running out of records is a matter of content. An io error would mean that the short data
    // was taken for a failed read.
    EXPECT_NE(e.kind, MeshLoadError::Kind::io) << e.what();
  }
}

// ---------------------------------------------------------------------------
// Geometry tools on hostile meshes

using test::Triangle;
using test::TriangleList;

TriangleList hostileSoup(int count, uint32_t seed) {
  std::mt19937 random(seed);
  // Apart from NaN and the infinities, the values strain float arithmetic: 3e38 is finite, but
  // doubling it overflows; 1e-45 rounds to the smallest subnormal; and 16777217 is 2^24 + 1, which
  // a float can't hold and rounds to 16777216.
  const float values[] = {0, 1, -1, 0.5f, nan, inf, -inf, 3e38f, -3e38f, 1e-45f, 1e7f, 16777217.0f};
  auto pick = [&] { return values[random() % std::size(values)]; };
  TriangleList list;
  for (int i = 0; i < count; ++i) {
    // Braces evaluate their elements from left to right, so the draws happen in a fixed order and
    // the same seed gives the same soup. Ordinary function arguments would not guarantee that.
    Triangle t{{pick(), pick(), pick()}, {pick(), pick(), pick()}, {pick(), pick(), pick()}, uint32_t(random())};
    if (i % 3 == 0) t.r = t.q = t.p;  // degenerate: one point
    list.push_back(t);
  }
  return list;
}

struct HostileMesh {
  const char* label;
  TriangleList triangles;
  std::optional<Bounds> bounds;  // instead of the computed one
  bool hasInfinities = false;    // distances and areas may then be infinite or NaN
};

std::vector<HostileMesh> hostileMeshes() {
  TriangleList unit = test::unitCube();
  TriangleList withNaN = unit;
  // One triangle with a single NaN coordinate and one with a whole NaN corner, so a test that
  // looks at only one coordinate would miss the first.
  withNaN[3].q.y = nan;
  withNaN[5].p = {nan, nan, nan};
  TriangleList huge;
  // The coordinates stay finite, but the square of such an edge, about 9e76, is far beyond the
  // float range. The mesh isn't marked as having infinities, so a NaN in a result still counts as
  // a failure.
  for (const Triangle& t : unit) huge.push_back({t.p * 3e38f, t.q * 3e38f, t.r * 3e38f, 0});
  TriangleList infinite = unit;
  infinite[0].p.x = inf;
  infinite[7].r = {-inf, inf, -inf};
  TriangleList collapsed(50, Triangle{{1, 1, 1}, {1, 1, 1}, {1, 1, 1}, 0});
  // Unlike the collapsed triangles, these have three distinct corners, yet their area is zero as
  // well, so comparing corners for equality doesn't find them.
  TriangleList collinear(50, Triangle{{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, 0});
  return {
      {"unit cube with NaN corners", withNaN, std::nullopt},
      {"cube of 3e38", huge, std::nullopt},
      {"cube with infinite corners", infinite, std::nullopt, true},
      {"triangles collapsed to a point", collapsed, std::nullopt},
      {"collinear triangles", collinear, std::nullopt},
      {"small hostile soup", hostileSoup(200, 7), std::nullopt, true},
      {"hostile soup above the brute-force limit", hostileSoup(5000, 8), std::nullopt, true},
      {"cube with NaN bounds", unit, Bounds{nan, nan, nan, nan, nan, nan}},
      {"cube with empty bounds", unit, Bounds()},
      {"cube with infinite bounds", unit, Bounds{-inf, -inf, -inf, inf, inf, inf}},
  };
}

std::shared_ptr<const Mesh> meshOf(const HostileMesh& m) {
  std::shared_ptr<const Mesh> mesh = test::makeMesh(m.triangles);
  if (!m.bounds) return mesh;
  // Keeps the positions, count and colours of the computed mesh and swaps only the bounds, so the
  // geometry tools get a box that contradicts the triangles.
  return Mesh::make(mesh->positions, mesh->triangleCount, *m.bounds, mesh->triangleColors);
}

TEST(HostileInputTest, PickingOnHostileMeshes) {
  // Two of the rays are ordinary. The others have a NaN or infinite origin, a zero, NaN or
  // infinite direction, an origin near the float maximum, or a direction of subnormal size that
  // can't be normalised in a naive way.
  const Ray rays[] = {
      {{0.25f, 0.25f, 10}, {0, 0, -1}}, {{0.5f, 0.5f, 0.5f}, {1, 0, 0}},   {{nan, 0, 0}, {0, 0, 1}},
      {{0, 0, 10}, {0, 0, 0}},          {{0, 0, 10}, {inf, 0, -1}},       {{3e38f, 3e38f, 3e38f}, {-1, -1, -1}},
      {{0, 0, 10}, {nan, nan, nan}},    {{-inf, 0.5f, 0.5f}, {1, 0, 0}}, {{1e-45f, 0, 0}, {1e-45f, 0, 1e-45f}},
  };
  for (const HostileMesh& m : hostileMeshes()) {
    SCOPED_TRACE(m.label);
    const std::shared_ptr<const Mesh> mesh = meshOf(m);
    // Covers building the pickers as well as picking. If a mesh is refused as too large, the rest
    // of its rays are skipped and the next mesh follows.
    try {
      MeshPicker picker(mesh, {0, 0, 0});
      MeshPicker shifted(mesh, {nan, 1e38f, -inf});
      for (const Ray& ray : rays) {
        // Each ray goes through both pickers. The same demands hold for the one built with NaN and
        // infinite values: it may miss, but a hit has to be a proper one.
        for (const MeshPicker* p : {&picker, &shifted}) {
          const std::optional<PickHit> hit = p->pickHit(ray);
          if (!hit) continue;
          // Infinite corners may lead to inf - inf, which is NaN, so they are exempt. Meshes with
          // NaN corners or false bounds are not: their bad triangles must not leak into a
          // distance.
          if (!m.hasInfinities) {
            EXPECT_FALSE(std::isnan(hit->distance));
          }
          // The index refers to the mesh that was passed in, so a caller can use it to look up the
          // triangle directly. It must stay in range even when the picker orders triangles
          // differently inside.
          EXPECT_GE(hit->triangleIndex, 0);
          EXPECT_LT(hit->triangleIndex, mesh->triangleCount);
        }
      }
    } catch (const MeshLoadError& e) {
      EXPECT_EQ(e.kind, MeshLoadError::Kind::tooLarge) << e.what();
    }
  }
}

TEST(HostileInputTest, SectionsOfHostileMeshes) {
  // Nine positions on three axes for ten meshes make 270 sections and as many slices. The
  // positions include planes that pass exactly through faces of the cube as well as values no
  // plane can have.
  const float positions[] = {0, 0.5f, 1, -1, nan, inf, -inf, 3e38f, 1e-45f};
  for (const HostileMesh& m : hostileMeshes()) {
    SCOPED_TRACE(m.label);
    const std::shared_ptr<const Mesh> mesh = meshOf(m);
    for (ModelAxis axis : {ModelAxis::x, ModelAxis::y, ModelAxis::z}) {
      for (float position : positions) {
        // Inside the innermost loop, so a refusal at one position doesn't skip the remaining
        // positions and axes.
        try {
          const SectionResult r = MeshSlicer::section(*mesh, axis, position, {0, 0, 0});
          if (!m.hasInfinities) {
            EXPECT_FALSE(std::isnan(r.area)) << "position " << position;
          }
          EXPECT_GE(r.segmentCount, 0);
          const CrossSection c = MeshSlicer::slice(*mesh, axis, position, {});
          // A loop's points are a flat list of coordinate pairs, so an odd length would mean half
          // a point.
          for (const SectionLoop& loop : c.loops) EXPECT_EQ(loop.points.size() % 2, 0u);
        } catch (const MeshLoadError& e) {
          EXPECT_EQ(e.kind, MeshLoadError::Kind::tooLarge) << e.what();
        }
      }
    }
  }
}

TEST(HostileInputTest, ClusterSimplifierWithBoxesThatDoNotFitItsTriangles) {
  // The reducing pass gets only guarded triangles (finite, at most 1e7 in
  // magnitude), but its box and area come from the first pass: a source that
  // changed in between hands it triangles outside the box, and a flat or
  // empty model gives degenerate boxes and areas.
  TriangleList guarded;
  // Six of the twelve soup values fail the filter below: NaN, both infinities, both 3e38 values
  // and 16777217. A triangle with nine free coordinates passes about once in 512, one collapsed to
  // a point about once in 8. Of 3000 that leaves around 129, nearly all of them collapsed.
  for (const Triangle& t : hostileSoup(3000, 11)) {
    bool usable = true;
    for (Vec3 c : {t.p, t.q, t.r})
      for (float f : {c.x, c.y, c.z}) usable = usable && std::isfinite(f) && std::fabs(f) <= 1e7f;
    if (usable) guarded.push_back(t);
  }
  // Guards the test itself. If the soup or the filter changes and hardly anything passes, the
  // simplifier would be tested on next to nothing.
  ASSERT_GT(guarded.size(), 100u);
  // A small box that many triangles fall outside, a default one, a single point, the full guarded
  // range, and one of subnormal size. Deriving a cell size from these can give zero or extreme
  // values.
  const Bounds boxes[] = {Bounds{0, 0, 0, 1, 1, 1}, Bounds(), Bounds{5, 5, 5, 5, 5, 5},
                          Bounds{-1e7f, -1e7f, -1e7f, 1e7f, 1e7f, 1e7f}, Bounds{1e-45f, 0, 0, 2e-45f, 0, 0}};
  // Zero could end up as a divisor, 1e300 is beyond the float range though fine as a double, and
  // infinity stands for a sum that overflowed.
  const double areas[] = {1.0, 0.0, 1e300, std::numeric_limits<double>::infinity()};
  for (const Bounds& box : boxes) {
    for (double area : areas) {
      // A new simplifier for each of the 20 pairs of box and area, so nothing carries over. The
      // first argument is the triangle budget, which the final check compares against.
      ClusterSimplifier simplifier(1000, {}, box.min, box.max, area);
      test::feed(guarded, simplifier, true);
      // The simplifier records a failure instead of throwing it, so it has to be asked before a
      // mesh is made. Failing is an accepted outcome here.
      if (simplifier.failure()) continue;
      const std::shared_ptr<const Mesh> mesh = simplifier.makeMesh();
      ASSERT_NE(mesh, nullptr);
      EXPECT_LE(mesh->triangleCount, 1000);
    }
  }
}

}  // namespace
}  // namespace quenlo::mesh
