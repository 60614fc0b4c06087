// The element readers and triangulation of PlyReader live in
// ply_elements.cpp; their interface is PlyReader's (ply_reader.h).
#pragma once

#include "mesh/formats/ply_reader.h"
