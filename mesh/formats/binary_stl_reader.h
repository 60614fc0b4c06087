// Reader of binary STL: an 80-byte header, a little-endian 32-bit declared
// triangle count and one 50-byte record per triangle (normal, three corners,
// a 16-bit attribute word).
//
// readBinaryStl reads the whole input and passes every record through
// guard.accept() with corners in file order and the record's colour. It
// decides how many records to read from the session's knownSize, the
// declared count and, when the size leaves room for more whole records than
// declared, a sample of the records after the declared ones; disagreements
// become session warnings (triangleCountMismatch, truncated), never errors.
// Before the first record it announces the count to guard.next with
// expectTriangles (the declared count while a sample is still pending) and
// raises tooLarge when the count exceeds the session's maxSourceTriangles.
// Raises only MeshLoadError: empty(0) for no data or no record with a
// declared 0; truncated "binary STL header is incomplete" for 1 to 83 bytes;
// truncated "binary STL has no complete triangle record"; tooLarge;
// cancelled (guard poll or buffer refill); the input's own errors.
// The caller owns the input and closes it afterwards.
#pragma once

#include <cstdint>
#include <optional>

#include "mesh/read/guard_sink.h"
#include "mesh/read/parse_session.h"
#include "mesh/read/raw_input.h"
#include "mesh/read/stream_buffer.h"

namespace quenlo::mesh {

void readBinaryStl(ParseSession& session, RawInput& input, GuardSink& guard);

// Looks at up to n records from buffer.pos without consuming them (fewer
// when the data ends first; true when not even one is there) and answers
// whether more than half have usable coordinates and area.
bool binaryStlRecordsPlausible(StreamBuffer& buffer, int64_t n);

// The default colour of an 80-byte header: 0xFF000000 | R << 16 | G << 8 | B
// from the three bytes after the first "COLOR=" that starts at offset 0...70.
std::optional<uint32_t> stlHeaderColor(const uint8_t* header);

// The colour passed with a record whose attribute word is `word`: with a
// default colour, bit 15 or a zero word give the default and otherwise red is
// bits 0-4, green 5-9, blue 10-14; without one, bit 15 marks a colour with red
// in bits 10-14, green 5-9, blue 0-4, and a clear bit 15 gives 0.
uint32_t binaryStlColor(uint16_t word, std::optional<uint32_t> defaultColor);

}  // namespace quenlo::mesh
