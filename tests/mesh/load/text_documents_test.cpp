// Text documents named like models (a README saved as model.stl, a letter
// in Japanese or Arabic saved as .obj or .ply, a UTF-16 export of notes
// named .3mf) are refused as not being a model, whatever their script and
// encoding. Real files of those formats that are damaged keep being called
// damaged, and real files with little in them keep their own answers.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "mesh/load/mesh_format_detector.h"
#include "mesh/load/mesh_loader.h"
#include "mesh/load_error_text.h"
#include "mesh/mesh_load_error.h"
#include "mesh/mesh_stats_collector.h"
#include "tests/mesh/chunking_stream.h"
#include "tests/mesh/zip_test_builder.h"

namespace quenlo::mesh {

// Stands outside the unnamed namespace so that gtest finds it by argument-dependent lookup and
// prints the title and message instead of raw bytes.
void PrintTo(const LoadErrorMessage& m, std::ostream* os) {
  *os << '"' << m.title << "\" / \"" << m.message << '"';
}

namespace {

using Data = std::vector<uint8_t>;

// A literal passed directly ends at its first zero byte, so data with zeros in it must come as a
// std::string of known length.
Data bytes(std::string_view s) { return Data(s.begin(), s.end()); }

MeshSource sourceOf(Data data, const std::string& name) {
  MeshSource source = testing::chunkingSource(std::move(data), 4093);
  // The name is set afterwards, because the chunking source is built from the data alone.
  source.displayName = name;
  return source;
}

// The title and message the viewer shows for a load of `data` named `name`,
// or "loads" when it loads.
LoadErrorMessage answerOf(const Data& data, const std::string& name) {
  // Turns the outcome into one comparable value. The title "loads" stands for success, and the
  // predicates further down test for it.
  try {
    MeshLoader::load(sourceOf(data, name));
  } catch (const MeshLoadError& e) {
    return loadErrorMessage(e, name);
  }
  return {"loads", {}};
}

// The text does not mention the file name, so one constant serves for all five names.
const LoadErrorMessage notAModel{"Not a 3D model Quenlo can open", "Quenlo opens STL, OBJ, PLY and 3MF files."};

// Documents in several scripts, each a few lines as people write them.
struct Document {
  const char* what;
  std::u32string_view text;
};

// Between them the texts reach the four UTF-8 lengths: ASCII takes one byte, Arabic letters two,
// Japanese and Chinese three and most of the emoji four. Those emoji also need surrogate pairs in
// UTF-16. The Chinese note ends its line with a carriage return and a line feed.
const Document documents[] = {
    {"an English read-me",
     U"# Calibration cube\n"
     U"\n"
     U"A 20 mm cube for checking the size of your prints.\n"
     U"Print it solid, or with 15 % infill; the outer walls matter most.\n"
     U"Step 1: slice it at 0.2 mm layers.\n"
     U"Step 2: measure every side; each should read 20.00 mm.\n"
     U"\n"
     U"Licence: CC BY 4.0\n"},
    {"a Japanese note",
     U"\u3053\u306E\u7ACB\u65B9\u4F53\u306F\u4E8C\u5341\u30DF\u30EA\u3067\u3059\u3002\n"
     U"\u0050\u004C\u0041\u3067\u5370\u5237\u3057\u3066\u304F\u3060\u3055\u3044\u3002\n"},
    {"a Chinese note",
     U"\u4E8C\u5341\u6BEB\u7C73\u7684\u7ACB\u65B9\u4F53\uFF0C\u7528\u6765\u6821\u51C6\u6253\u5370\u673A\u3002\r\n"},
    {"an Arabic note",
     U"\u0645\u0643\u0639\u0628 \u0639\u0634\u0631\u064A\u0646 \u0645\u0644\u064A\u0645\u062A\u0631\u0627 "
     U"\u0644\u0645\u0639\u0627\u064A\u0631\u0629 \u0627\u0644\u0637\u0627\u0628\u0639\u0629.\n"},
    {"a line of emoji", U"\U0001F9CA\U0001F4CF \U0001F5A8\uFE0F \u2705\U0001F642\n"},
};

enum class Encoding { utf8, utf16le, utf16be, utf32le, utf32be };

struct Encoded {
  const char* what;
  Encoding encoding;
  bool marked;  // with a byte-order mark
};

// Each encoding comes with and without its mark, so recognising text cannot rest on the mark
// alone.
const Encoded encodings[] = {
    {"UTF-8", Encoding::utf8, false},        {"UTF-8 with a mark", Encoding::utf8, true},
    {"UTF-16LE", Encoding::utf16le, false},  {"UTF-16LE with a mark", Encoding::utf16le, true},
    {"UTF-16BE", Encoding::utf16be, false},  {"UTF-16BE with a mark", Encoding::utf16be, true},
    {"UTF-32LE", Encoding::utf32le, false},  {"UTF-32LE with a mark", Encoding::utf32le, true},
    {"UTF-32BE", Encoding::utf32be, false},  {"UTF-32BE with a mark", Encoding::utf32be, true},
};

// Writes the low `width` bytes of u in the order asked for: 0xD83E with width 2 becomes D8 3E in
// big-endian and 3E D8 in little-endian.
void putUnit(Data& d, uint32_t u, int width, bool bigEndian) {
  for (int i = 0; i < width; ++i) d.push_back(uint8_t(u >> (8 * (bigEndian ? width - 1 - i : i))));
}

void putChar(Data& d, char32_t c, Encoding e) {
  switch (e) {
    case Encoding::utf8:
      if (c < 0x80) {
        d.push_back(uint8_t(c));
      } else if (c < 0x800) {
        // The shift binds tighter than the bitwise or, so 0xC0 takes the bits above the low six:
        // U+0645 becomes D9 85.
        d.insert(d.end(), {uint8_t(0xC0 | c >> 6), uint8_t(0x80 | (c & 0x3F))});
      } else if (c < 0x10000) {
        // Three bytes carry 4, 6 and 6 bits: U+3053 becomes E3 81 93.
        d.insert(d.end(), {uint8_t(0xE0 | c >> 12), uint8_t(0x80 | (c >> 6 & 0x3F)), uint8_t(0x80 | (c & 0x3F))});
      } else {
        d.insert(d.end(), {uint8_t(0xF0 | c >> 18), uint8_t(0x80 | (c >> 12 & 0x3F)),
                           uint8_t(0x80 | (c >> 6 & 0x3F)), uint8_t(0x80 | (c & 0x3F))});
      }
      return;
    case Encoding::utf16le:
    case Encoding::utf16be: {
      const bool be = e == Encoding::utf16be;
      if (c < 0x10000) return putUnit(d, c, 2, be);
      // Beyond U+FFFF the value less 0x10000 is split into two halves of ten bits. U+1F9CA leaves
      // 0xF9CA, which gives the units D83E and DDCA.
      putUnit(d, 0xD800 + ((c - 0x10000) >> 10), 2, be);
      putUnit(d, 0xDC00 + ((c - 0x10000) & 0x3FF), 2, be);
      return;
    }
    case Encoding::utf32le:
    case Encoding::utf32be:
      putUnit(d, c, 4, e == Encoding::utf32be);
      return;
  }
}

// The document repeated until it holds at least `atLeast` bytes.
Data encode(std::u32string_view text, const Encoded& how, size_t atLeast) {
  Data d;
  // The mark is encoded like an ordinary character, so it comes out as EF BB BF in UTF-8 and FF FE
  // in UTF-16LE. It is written once, ahead of the repeats.
  if (how.marked) putChar(d, U'\uFEFF', how.encoding);
  // Runs at least once, so a size of 1 gives one whole copy even when the mark alone would satisfy
  // it. Only whole copies are added, so no character is ever cut and the result may exceed
  // atLeast.
  do {
    for (char32_t c : text) putChar(d, c, how.encoding);
  } while (d.size() < atLeast);
  return d;
}

TEST(TextDocumentsTest, TextNamedAsAModelIsNotAModel) {
  const char* const names[] = {"model.stl", "model.obj", "model.ply", "model.3mf", "model.zip"};
  // Short ones fit the detector's head; long ones go on past it.
  const size_t sizes[] = {1, 100'000};
  // Five documents, ten encodings, two sizes and five names make 500 combinations, and the trace
  // below names the one that fails.
  for (const Document& document : documents) {
    for (const Encoded& how : encodings) {
      for (const size_t size : sizes) {
        const Data data = encode(document.text, how, size);
        for (const char* name : names) {
          SCOPED_TRACE(::testing::Message() << document.what << ", " << how.what << ", " << data.size()
                                            << " bytes, named " << name);
          EXPECT_EQ(answerOf(data, name), notAModel);
          // The streaming read (conversion, batch statistics) agrees.
          MeshStatsCollector sink(0);
          try {
            MeshLoader::read(sourceOf(data, name), sink);
            ADD_FAILURE() << "read as a model";
          } catch (const MeshLoadError& e) {
            // The plain unsupported() names no format, as the content is not recognised as a known
            // foreign one.
            EXPECT_EQ(e, MeshLoadError::unsupported());
          }
        }
      }
    }
  }
}

// Damaged files of each format, and files with little in them, keep the
// answers they had; a few readable ones that detection can only name by
// their extension keep loading.
TEST(TextDocumentsTest, RealFilesKeepTheirAnswers) {
  // These helpers return predicates that hold the name by value, because they are called long
  // after the helper has returned. Only the title is compared, which leaves the message free.
  const auto damaged = [](const std::string& name) {
    return [name](const LoadErrorMessage& m) {
      return m.title == "\u201C" + name + "\u201D is damaged";
    };
  };
  const auto loads = [](const LoadErrorMessage& m) { return m.title == "loads"; };
  const auto noTriangles = [](const LoadErrorMessage& m) {
    return m == LoadErrorMessage{"No surfaces to show", "The file contains no triangles."};
  };

  // A binary STL of `records` triangles behind a header of text, cut `cut`
  // bytes short.
  const auto textHeaderStl = [](uint32_t records, size_t cut) {
    // The header begins with "solid", as an ASCII STL does, so the first word alone would give the
    // wrong format. The text must stay within 80 bytes, or the resize would cut it.
    Data d = bytes("solid part exported by a CAD program, units millimetres");
    d.resize(80, ' ');
    putUnit(d, records, 4, false);
    for (uint32_t i = 0; i < records; ++i) {
      // Triangle i lies flat at height z = i, so the records differ and have an area.
      const float record[12] = {0, 0, 1, 0, 0, float(i), 10, 0, float(i), 0, 10, float(i)};
      for (float f : record) {
        uint32_t u;
        // Copies the float's bit pattern into an integer, so that putUnit can write it in
        // little-endian order on any host.
        std::memcpy(&u, &f, 4);
        putUnit(d, u, 4, false);
      }
      d.insert(d.end(), {0, 0});
    }
    // With three records the file has 234 bytes, and a cut of 20 leaves two whole records, enough
    // to load. With one record, 134 - 20 = 114 bytes hold no complete record, and the file is
    // called incomplete.
    d.resize(d.size() - cut);
    return d;
  };
  const auto incomplete = [](const std::string& name) {
    return [name](const LoadErrorMessage& m) { return m.title == "\u201C" + name + "\u201D is incomplete"; };
  };

  struct Case {
    const char* what;
    std::string name;
    Data data;
    std::function<bool(const LoadErrorMessage&)> expected;
  };
  // Neighbouring cases differ in small ways that change the answer: an OBJ whose only face points
  // at a missing vertex is damaged, while one with a good face beside bad lines loads. The PLY
  // magic may end in spaces or follow a no-break space, but not be in capitals. The empty ZIP is
  // just the 22-byte end record, a 4-byte signature and 18 zeros.
  const Case cases[] = {
      {"an ASCII STL cut inside its first facet", "cube.stl",
       bytes("solid cube\nfacet normal 0 0 1\n outer loop\n  vertex 0 0 0\n  vertex 1 0"), damaged("cube.stl")},
      {"an ASCII STL whose only facet has two corners", "cube.stl",
       bytes("solid cube\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nendloop\nendfacet\n"
             "endsolid cube\n"),
       damaged("cube.stl")},
      {"an ASCII STL without solid whose coordinates are unreadable", "cube.stl",
       bytes("facet normal 0 0 1\nouter loop\nvertex 1.0D0 0 0\nvertex 0 1.0D0 0\nvertex 0 0 1.0D0\nendloop\n"
             "endfacet\n"),
       damaged("cube.stl")},
      {"an ASCII STL cut before its first vertex", "cube.stl", bytes("facet normal 0 0 1\n outer lo"),
       damaged("cube.stl")},
      {"an ASCII STL of spaces only", "blank.stl", bytes("   \n\n  "), noTriangles},
      {"a binary STL behind a text header", "part.stl", textHeaderStl(3, 0), loads},
      {"a binary STL behind a text header, cut short", "part.stl", textHeaderStl(3, 20), loads},
      {"a binary STL behind a text header, cut inside its only record", "part.stl", textHeaderStl(1, 20),
       incomplete("part.stl")},
      {"an OBJ with some bad lines", "part.obj",
       bytes("v 0 0 0\nv 1 0 0\nv 0 1 0\nvx 9\nf 1 2 3\nf 1 2 x\nhello world\n"), loads},
      {"an OBJ whose faces reference no vertex", "part.obj",
       bytes("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 9\nsome stray text\n"), damaged("part.obj")},
      {"an OBJ of comments only", "empty.obj", bytes("# Exported by a modeller\n# no objects\n"), noTriangles},
      {"an OBJ of an empty scene", "empty.obj",
       bytes("# Exported by a modeller\nmtllib empty.mtl\no Scene\ns off\n"), noTriangles},
      {"an OBJ without geometry but for one odd statement", "empty.obj",
       [] {
         std::string s = "mtllib a.mtl\n";
         // Gives 41 ordinary OBJ lines, counting the mtllib, against the single Kd line added
         // below, which belongs in a material library.
         for (int i = 0; i < 20; ++i) s += "g part\nusemtl red\n";
         return bytes(s + "Kd 1 0 0\n");
       }(),
       noTriangles},
      {"a PLY header without its magic line", "part.ply",
       bytes("format ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
             "element face 1\nproperty list uchar int vertex_indices\nend_header\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n"),
       damaged("part.ply")},
      {"a PLY whose magic is in capitals", "part.ply",
       bytes("PLY\nformat ascii 1.0\nelement vertex 0\nend_header\n"), damaged("part.ply")},
      {"a PLY whose magic line ends in spaces", "part.ply",
       bytes("ply  \nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
             "element face 1\nproperty list uchar int vertex_indices\nend_header\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n"),
       loads},
      {"a PLY whose magic follows a no-break space", "part.ply",
       bytes("\xC2\xA0ply\rformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
             "property float z\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n"
             "0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n"),
       loads},
      {"a 3MF package cut short", "part.3mf",
       [] {
         Data zip = ziptest::makeArchive({ziptest::Entry("3D/3dmodel.model", bytes(std::string(4000, 'x'))).deflate()});
         // A ZIP local header has 30 fixed bytes and the entry name 16 more, so 40 bytes end
         // inside the name, before any compressed data.
         zip.resize(40);
         return zip;
       }(),
       damaged("part.3mf")},
      {"an empty ZIP archive", "archive.zip", bytes(std::string("PK\x05\x06", 4) + std::string(18, '\0')),
       [](const LoadErrorMessage& m) { return m.title == "No model in this ZIP archive"; }},
  };
  for (const Case& c : cases) {
    const LoadErrorMessage answer = answerOf(c.data, c.name);
    // Does not stop at a mismatch, so one run lists each case that differs together with the
    // answer it got.
    EXPECT_TRUE(c.expected(answer)) << c.what << ": " << ::testing::PrintToString(answer);
  }
}

}  // namespace
}  // namespace quenlo::mesh
