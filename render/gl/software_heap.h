// The heap of a process that draws on a software rasterizer: what it keeps
// for the next frame, and when it gives freed memory back to the system.
//
// A software rasterizer bins every frame's triangles (hundreds of megabytes
// for a model of millions) into heap blocks that are freed once the frame
// is drawn. With the allocator's adaptive defaults the freed top of the heap
// is often handed back to the system and faulted in again, page by page, by
// the next frame, on the GUI thread that feeds the rasterizer: whether a
// window pays that (up to tens of thousands of faults a frame) depends on
// where its blocks happen to land. Fixed thresholds keep the freed top of
// the heap (up to keptBytes) for the next frame; blocks above blockLimit
// still come straight from the system and go back to it.
//
// Once no view has drawn for idleSeconds, or for hiddenSeconds after a view
// let go of what only its frames needed (it was hidden), or when the frames
// of a view start to draw through corner tables, everything freed goes
// back: the kept tops, the heaps of ended threads (a hidden view's
// helpers) and the free pages inside every heap. The next frame faults in
// what it needs again, which is why a view that was just hidden while
// another one draws does not ask for it at once. A thread of its own does
// it, so that neither the GUI thread nor its timers wait or wake for it.
#pragma once

#include <mutex>

namespace quenlo::render::SoftwareHeap {

inline constexpr int keptBytes = 256 << 20;
inline constexpr int blockLimit = 32 << 20;
inline constexpr int idleSeconds = 8;
inline constexpr int hiddenSeconds = 2;

// Sets the fixed thresholds (once per process).
void keepForFrames();

// A view drew a frame: freed heap goes back after idleSeconds without one.
void frameDrawn();

// A view was hidden: freed heap goes back after hiddenSeconds without a
// frame (or idleSeconds after the next frame).
void viewHidden();

// Frames drop to a smaller heap for good (they drew every triangle until
// now): freed heap goes back at once, but for the top `keep` bytes of the
// main heap, which the next frames fill again.
void returnSoon(int keep);

// What the main heap keeps for the frames that draw through corner tables
// when the frames before them drew every triangle.
inline constexpr int keptForFastFrames = 96 << 20;

// Gives it back now, on the calling thread, but for the top `keep` bytes of
// the main heap; returns whether any went back.
bool returnNow(int keep = 0);

// Held by work that fills large tables for a while off the GUI thread (the
// outward check after an upload, corner tables), so that such work takes
// turns and their memory is not needed at once.
std::mutex& largeTablesTurn();

}  // namespace quenlo::render::SoftwareHeap
