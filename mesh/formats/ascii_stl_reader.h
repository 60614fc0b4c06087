// Reader of ASCII STL ("solid", facets of "vertex x y z" statements,
// "endsolid").
//
// readAsciiStl works on whitespace-separated tokens; keywords match in any
// letter case. It is tolerant: "facet", "outer", "loop", "endloop" and
// "endfacet" may be missing; a facet with n > 3 vertices is split into a fan
// of n - 2 triangles from its first corner; a facet with fewer than three
// vertices, an unparsable coordinate or more than 4096 vertices is dropped
// and counted in session.invalidFaces; the normal is skipped unparsed; every
// solid section that yields a facet counts as an object (session.objectCount
// = max(1, sections)); data ending inside a facet or a solid adds the warning
// truncated(no expected count, triangles read). Every triangle goes through
// guard.accept() with colour 0; expectTriangles is never called.
// With no triangle at all it raises corrupt "no readable ASCII STL facet"
// when something unreadable was seen, else empty(0); but words in which
// nothing of an STL was seen (no "solid" as the first word, no vertex of
// three numbers, no "facet normal", no "endloop", "endfacet" or
// "endsolid") are a text that is not an STL: unsupported() without a
// format. Other errors are the
// buffer's (a token over 16 MiB, cancellation, input errors) and the guard's.
// The caller owns the input and closes it afterwards.
#pragma once

#include "mesh/read/guard_sink.h"
#include "mesh/read/parse_session.h"
#include "mesh/read/raw_input.h"

namespace quenlo::mesh {

void readAsciiStl(ParseSession& session, RawInput& input, GuardSink& guard);

}  // namespace quenlo::mesh
