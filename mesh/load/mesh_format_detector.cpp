/*
 * Decides which format a source holds, going by content first and by extension and MIME type when
 * the content settles nothing. run reads the head, tries the signatures, then the text or binary
 * tests, and falls back on nameTests. A ZIP head goes to inspectArchive, which may pick an entry
 * and call run again one level deeper. The head and the byte count are read through separate
 * streams, so a source must allow being opened more than once. detect turns whatever is thrown
 * into a MeshLoadError, while inspect and inspectCancellable let exceptions through unchanged.
 */
#include "mesh/load/mesh_format_detector.h"

#include <algorithm>
#include <memory>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "mesh/load/archive_inspector.h"
#include "mesh/load/format_signatures.h"
#include "mesh/memory.h"
#include "mesh/mesh_load_error.h"
#include "mesh/read/source_stream.h"
#include "mesh/read/text_case.h"

namespace quenlo::mesh {

FormatDetection FormatDetection::supported(MeshFormat format,
                                           std::optional<std::string> archiveEntry,
                                           int64_t archiveModelCount) {
  FormatDetection d;
  d.kind = Kind::supported;
  d.format = format;
  d.archiveEntry = std::move(archiveEntry);
  d.archiveModelCount = archiveModelCount;
  return d;
}

// Only `kind` and `unsupportedFormat` are set; the archive fields keep their defaults.
FormatDetection FormatDetection::unsupported(UnsupportedFormat format) {
  FormatDetection d;
  d.kind = Kind::unsupported;
  d.unsupportedFormat = format;
  return d;
}

// Relies on a default-constructed detection meaning unknown, so changing the default of `kind`
// would change this result.
FormatDetection FormatDetection::unknown() { return FormatDetection{}; }

FormatDetection FormatDetection::empty() {
  FormatDetection d;
  d.kind = Kind::empty;
  return d;
}

// `error` must hold an exception, since rethrowing a null pointer is undefined. The handlers run
// from specific to general: std::bad_alloc derives from std::exception, so below that handler a
// lack of memory would be reported as corrupt content.
MeshLoadError loadErrorFrom(std::exception_ptr error) noexcept {
  try {
    std::rethrow_exception(error);
  } catch (const MeshLoadError& e) {
    return e;
  } catch (const MemoryPressure&) {
    return MeshLoadError::from(std::current_exception());
  } catch (const std::bad_alloc&) {
    return MeshLoadError::from(std::current_exception());
  } catch (const std::exception& e) {
    return MeshLoadError::corrupt(std::string("unexpected content: ") + e.what());
  } catch (...) {
    return MeshLoadError::corrupt("unexpected content: unknown error");
  }
}

std::unique_ptr<ByteStream> openSource(const MeshSource& source) {
  std::unique_ptr<ByteStream> stream;
  try {
    if (source.open) stream = source.open();
  } catch (...) {
    throw MeshLoadError::fromCurrentException();
  }
  // Covers both a source without an `open` function and one whose `open` returns null. Callers
  // therefore always get a stream or an exception.
  if (!stream) throw MeshLoadError::io("the source could not be opened", false);
  return stream;
}

namespace MeshFormatDetector {

namespace {

using Callback = std::function<bool()>;

// Cancellation is polled once per piece, so this size also sets how much is read between two
// polls.
constexpr size_t countPieceBytes = 262'144;

struct Head {
  std::vector<uint8_t> bytes;
  // True when the source ends within `bytes`, so the last line there is whole and the length is
  // the source's size.
  bool complete = false;
};

Head readHead(const MeshSource& source) {
  SourceStream stream(openSource(source));
  Head head;
  head.bytes.resize(headBytes);
  size_t filled = 0;
  // A read may return fewer bytes than asked for; only 0 means the end.
  while (filled < headBytes) {
    const size_t n = stream.read(head.bytes.data() + filled, headBytes - filled);
    if (n == 0) break;
    filled += n;
  }
  head.bytes.resize(filled);
  if (filled < headBytes) {
    head.complete = true;
  } else {
    // A full head does not tell whether more follows, so one further byte is tried: a source of
    // 65,536 bytes is complete, one of 65,537 is not.
    uint8_t extra = 0;
    head.complete = stream.read(&extra, 1) == 0;
  }
  stream.close();
  return head;
}

// Reads the whole source from the start through its own stream. run calls it only when no usable
// size is declared and the source is longer than the head.
int64_t countBytes(const MeshSource& source, const Callback& isCancelled) {
  SourceStream stream(openSource(source));
  std::vector<uint8_t> piece(countPieceBytes);
  int64_t total = 0;
  for (;;) {
    // Asked before each read, the first included. An empty callback means the count cannot be
    // cancelled.
    if (isCancelled && isCancelled()) {
      stream.close();
      throw MeshLoadError::cancelled();
    }
    const size_t n = stream.read(piece.data(), piece.size());
    if (n == 0) break;
    total += static_cast<int64_t>(n);
  }
  stream.close();
  return total;
}

// Whitespace skipped before the first word of a text: 9-13, 28-32 and 160.
bool isLeadingSpace(uint8_t b) { return (b >= 9 && b <= 13) || (b >= 28 && b <= 32) || b == 160; }

// The prefix from `position` with ASCII capitals lowered contains `word`.
bool containsLowered(Bytes bytes, std::string_view word) {
  // Only the bytes are lowered, so `word` must be given in lowercase.
  auto lower = [](uint8_t b) -> char { return static_cast<char>(b >= 'A' && b <= 'Z' ? b + 32 : b); };
  const auto it = std::search(bytes.begin(), bytes.end(), word.begin(), word.end(),
                              [&](uint8_t b, char w) { return lower(b) == w; });
  // In empty input the search returns the end even for an empty word, which therefore needs its
  // own test.
  return it != bytes.end() || word.empty();
}

// Owns the strings; ext() and mimeType() return views into them, valid only while this object
// lives unchanged.
struct Names {
  std::optional<std::string> extension;
  std::optional<std::string> mime;

  std::optional<std::string_view> ext() const {
    return extension ? std::optional<std::string_view>(*extension) : std::nullopt;
  }
  std::optional<std::string_view> mimeType() const {
    return mime ? std::optional<std::string_view>(*mime) : std::nullopt;
  }
  bool isExtension(std::string_view e) const { return extension && *extension == e; }
  template <size_t N>
  bool mimeIn(const std::array<std::string_view, N>& table) const {
    return mime && contains(table, *mime);
  }
};

// The last resort, once no content test has answered. Extension and MIME type count equally within
// a format, and the order of the formats settles conflicts: a source with extension "obj" and MIME
// type "model/stl" is treated as STL. UTF-16 and UTF-32 heads arrive with `isText` true.
FormatDetection nameTests(const Names& names, bool isText, Bytes head, bool complete,
                          std::optional<int64_t> size) {
  // A binary head named as STL must still look like records: the name
  // alone never makes other content a binary STL.
  if (names.isExtension("stl") || names.mimeIn(stlMimeTypes)) {
    if (isText) return FormatDetection::supported(MeshFormat::stlAscii);
    return plausibleNamedBinaryStl(head) ? FormatDetection::supported(MeshFormat::stlBinary)
                                         : FormatDetection::unknown();
  }
  // The name alone decides here, for text and binary heads alike.
  if (names.isExtension("obj") || names.mimeIn(objMimeTypes))
    return FormatDetection::supported(MeshFormat::obj);
  // A text that cannot be a PLY and holds no line of a PLY header is a
  // text, not a damaged PLY.
  if (names.isExtension("ply") || names.mimeIn(plyMimeTypes)) {
    // Only text is examined; a binary head named as PLY is reported as PLY without this check.
    if (isText && !mayBePly(head, complete)) return FormatDetection::unknown();
    return FormatDetection::supported(MeshFormat::ply);
  }
  // A 3MF package and a ZIP archive begin with a binary signature, which
  // this head lacks: a text so named is neither.
  if (names.isExtension("3mf") || names.mimeIn(threeMfMimeTypes))
    return isText ? FormatDetection::unknown() : FormatDetection::supported(MeshFormat::threeMF);
  if (auto format = unsupportedByName(names.ext(), names.mimeType())) {
    if (isText && *format == UnsupportedFormat::archive) return FormatDetection::unknown();
    return FormatDetection::unsupported(*format);
  }
  if (isText) return FormatDetection::unknown();
  // With no name to support it, the head must pass the stricter test, which also bounds the
  // normals and takes the size into account.
  return plausibleBinaryStl(head, size) ? FormatDetection::supported(MeshFormat::stlBinary)
                                        : FormatDetection::unknown();
}

// Declared ahead because inspectArchive and run call each other.
Detected run(const MeshSource& source, const LoadOptions& options, const Callback& isCancelled,
             int depth);

// "\" turned into "/".
std::string slashed(std::string_view name) {
  std::string s(name);
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

// The text after the last "/" (all of it when there is none).
std::string_view afterLastSlash(std::string_view name) {
  const size_t slash = name.rfind('/');
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

// The lowercased extension of an archive entry, or nothing when the entry
// is skipped (resource forks and folders) or has no ".".
struct EntryName {
  bool skipped = false;
  std::optional<std::string> extension;
};

// Example: "parts\Body.STL" becomes "parts/Body.STL", its last part is "Body.STL" and the
// extension "stl". A folder such as "parts/" has an empty last part and is skipped.
EntryName examineEntry(std::string_view storedName) {
  // Kept in a local because `last` is a view into it.
  const std::string n = slashed(storedName);
  const std::string_view last = afterLastSlash(n);
  EntryName result;
  if (n.starts_with("__MACOSX/") || last.starts_with("._") || last.empty()) {
    result.skipped = true;
    return result;
  }
  // Searching the last part only keeps a dot in a folder name from counting, and the last dot
  // wins: "a.tar.gz" gives "gz".
  const size_t dot = last.rfind('.');
  if (dot != std::string_view::npos) result.extension = lowercased(last.substr(dot + 1));
  return result;
}

Detected inspectArchive(const MeshSource& source, const Names& names, const LoadOptions& options,
                        const Callback& isCancelled, int depth, std::optional<int64_t> size) {
  const auto answer = [&](FormatDetection detection) { return Detected{std::move(detection), size, source}; };
  // The name settles this before the depth test, so a 3MF entry inside a ZIP is still accepted,
  // whereas another archive inside it is not opened.
  if (names.isExtension("3mf") || names.mimeIn(threeMfMimeTypes))
    return answer(FormatDetection::supported(MeshFormat::threeMF));
  if (depth > 0) return answer(FormatDetection::unsupported(UnsupportedFormat::archive));

  // Listing errors (damage, limits, cancellation) propagate.
  const std::optional<ArchiveListing> listing = ArchiveInspector::list(source, options, isCancelled);
  // A named local, so that `entries` has a live vector to refer to when the listing gives none.
  const std::vector<ArchiveEntry> noEntries;
  const std::vector<ArchiveEntry>& entries = listing && listing->entries ? *listing->entries : noEntries;
  // A package is answered as a whole, before its entries could be taken for separate models.
  if (listing && listing->isThreeMfPackage) return answer(FormatDetection::supported(MeshFormat::threeMF));

  std::optional<size_t> chosen;
  int64_t candidates = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    const EntryName entry = examineEntry(entries[i].name);
    if (entry.skipped || !entry.extension || !contains(modelExtensions, *entry.extension)) continue;
    ++candidates;
    // Picks the largest model entry. The strict comparison keeps the earlier one on a tie: sizes
    // 10, 40, 40 choose the second.
    if (!chosen || entries[i].size > entries[*chosen].size) chosen = i;
  }

  if (chosen) {
    const ArchiveEntry& entry = entries[*chosen];
    ArchiveEntryAccess access =
        ArchiveInspector::entryAccess(source, *listing, *chosen, options, isCancelled);
    // afterLastSlash returns a view into the temporary from slashed, so the name is copied into a
    // std::string before that temporary ends.
    MeshSource entrySource(std::string(afterLastSlash(slashed(entry.name))), entry.size,
                           std::move(access.open), std::move(access.openSibling));
    // The entry's content is examined like any other source, so its extension does not have the
    // final word.
    Detected inner = run(entrySource, options, isCancelled, depth + 1);
    // Only a supported result gains the entry's stored name and the candidate count. Other results
    // pass through as they are, and `inner` keeps the size and source of the entry, not of the
    // archive.
    if (inner.detection.kind == FormatDetection::Kind::supported) {
      inner.detection = FormatDetection::supported(inner.detection.format, entry.name, candidates);
    }
    return inner;
  }

  // Comes after the search for models, so a USDZ holding a readable model is reported by that
  // model.
  if (names.isExtension("usdz")) return answer(FormatDetection::unsupported(UnsupportedFormat::usd));
  // The first entry, in listing order, whose extension belongs to an unsupported format names the
  // answer; without one the source is just an archive.
  for (const ArchiveEntry& e : entries) {
    const EntryName entry = examineEntry(e.name);
    if (entry.skipped || !entry.extension) continue;
    const auto& table = unsupportedExtensions();
    const auto it = table.find(*entry.extension);
    if (it == table.end()) continue;
    return answer(FormatDetection::unsupported(it->second));
  }
  return answer(FormatDetection::unsupported(UnsupportedFormat::archive));
}

Detected run(const MeshSource& source, const LoadOptions& options, const Callback& isCancelled,
             int depth) {
  const Head headData = readHead(source);
  const Bytes head(headData.bytes);
  const bool complete = headData.complete;

  std::optional<int64_t> size;
  // A negative declared size counts as unknown. A head that holds the whole source then supplies
  // it; otherwise `size` stays empty until a test needs it.
  if (!source.sizeBytes || *source.sizeBytes < 0) {
    if (complete) size = static_cast<int64_t>(head.size());
  } else {
    size = *source.sizeBytes;
  }
  const auto answer = [&](FormatDetection detection) { return Detected{std::move(detection), size, source}; };

  if (head.empty()) return answer(FormatDetection::empty());

  Names names;
  names.extension = source.fileExtension();
  if (source.mimeType) names.mime = normalizedMimeType(*source.mimeType);

  if (isZipSignature(head)) return inspectArchive(source, names, options, isCancelled, depth, size);
  // Tested before the split into text and binary, because a PLY with a text header may carry
  // binary data whose zero bytes would make the head binary.
  if (isPlyHeader(head)) return answer(FormatDetection::supported(MeshFormat::ply));
  if (auto format = binarySignature(head)) return answer(FormatDetection::unsupported(*format));

  const bool isText = looksLikeText(head);
  if (isText) {
    const Bytes prefix = head.first(std::min(head.size(), textPrefixBytes));
    // `p` ends on the first byte after the mark and leading whitespace, or at the prefix's end
    // when there is nothing else.
    size_t p = prefix.size() >= 3 && prefix[0] == 0xEF && prefix[1] == 0xBB && prefix[2] == 0xBF ? 3 : 0;
    while (p < prefix.size() && isLeadingSpace(prefix[p])) ++p;

    // A binary STL may also begin with "solid", but a zero byte in its head keeps it out of this
    // branch: a count of 12 is stored as 0C 00 00 00.
    if (hasKeyword(prefix, p, "solid")) return answer(FormatDetection::supported(MeshFormat::stlAscii));
    if (auto format = textSignature(prefix, p, head, complete))
      return answer(FormatDetection::unsupported(*format));
    if (looksLikeObj(head, complete)) return answer(FormatDetection::supported(MeshFormat::obj));
    const Bytes body = prefix.subspan(p);
    // Finds ASCII STL that lacks its "solid" line. The three words may come in any order and case,
    // so this looser test follows the signatures and the OBJ vote.
    if (containsLowered(body, "facet") && containsLowered(body, "vertex") &&
        containsLowered(body, "loop")) {
      return answer(FormatDetection::supported(MeshFormat::stlAscii));
    }
    return answer(nameTests(names, true, head, complete, size));
  }

  // UTF-16 and UTF-32 text, binary by its zero or control bytes, is named as
  // text is, before its size could happen to fit a binary STL's count.
  if (looksLikeUtf16Text(head) || looksLikeUtf32Text(head)) return answer(nameTests(names, true, head, complete, size));

  // Counting may read the whole source, so it waits until the tests that need no size have failed.
  if (!size) size = countBytes(source, isCancelled);
  if (*size >= 84 && head.size() >= 84) {
    // Widened to 64 bits because 84 + 50 * declared can exceed 32 bits: the largest count gives
    // 214,748,364,834.
    const int64_t declared = int64_t{head[80]} | int64_t{head[81]} << 8 | int64_t{head[82]} << 16 |
                             int64_t{head[83]} << 24;
    // Twelve triangles need 84 + 600 = 684 bytes. An exact fit is accepted without looking at the
    // records.
    if (*size == 84 + 50 * declared) return answer(FormatDetection::supported(MeshFormat::stlBinary));
  }
  if (auto format = binaryContentSignature(head, size)) return answer(FormatDetection::unsupported(*format));
  return answer(nameTests(names, false, head, complete, size));
}

FormatDetection publicDetect(const MeshSource& source, const LoadOptions& options,
                             const Callback& isCancelled) {
  try {
    // Options are normalised here and not in run, so the inspect functions use theirs as given.
    return run(source, options.normalized(), isCancelled, 0).detection;
  } catch (...) {
    throw loadErrorFrom(std::current_exception());
  }
}

}  // namespace

std::string normalizedMimeType(std::string_view mime) {
  // The parameters are cut off before trimming, so that a space before the semicolon goes too: "
  // Model/STL ; charset=binary" becomes "model/stl".
  const size_t semicolon = mime.find(';');
  if (semicolon != std::string_view::npos) mime = mime.substr(0, semicolon);
  while (!mime.empty() && (mime.front() == ' ' || mime.front() == '\t')) mime.remove_prefix(1);
  while (!mime.empty() && (mime.back() == ' ' || mime.back() == '\t')) mime.remove_suffix(1);
  return lowercased(mime);
}

// A `depth` above 0 marks the source as already inside an archive, so run will not list a ZIP
// found there.
Detected inspectCancellable(const MeshSource& source, const LoadOptions& options,
                            const std::function<bool()>& isCancelled, int depth) {
  return run(source, options, isCancelled, depth);
}

Detected inspect(const MeshSource& source, const LoadOptions& options, int depth) {
  return run(source, options, Callback(), depth);
}

FormatDetection detect(const MeshSource& source, const LoadOptions& options) {
  return publicDetect(source, options, Callback());
}

FormatDetection detect(const MeshSource& source, const LoadOptions& options,
                       const std::function<bool()>& isCancelled) {
  return publicDetect(source, options, isCancelled);
}

}  // namespace MeshFormatDetector

}  // namespace quenlo::mesh
