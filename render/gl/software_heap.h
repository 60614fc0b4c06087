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
// What the threads of hidden views and ended threads freed, and the free
// pages inside every heap, go back when a view lets go of what only its
// frames needed (it was hidden); the kept top goes back too once no view
// has drawn for idleSeconds, so that an idle window holds little more than
// its models. A thread of its own does it, so that neither the GUI thread
// nor its timers wait or wake for it.
#pragma once

namespace quenlo::render::SoftwareHeap {

inline constexpr int keptBytes = 256 << 20;
inline constexpr int blockLimit = 32 << 20;
inline constexpr int idleSeconds = 8;

// Sets the fixed thresholds (once per process).
void keepForFrames();

// Gives freed heap back soon, on the heap's thread, keeping the top that the
// next frame needs.
void returnSoon();

// A view drew a frame: freed heap, its top included, goes back after
// idleSeconds without one.
void frameDrawn();

// Gives it back now, on the calling thread: every heap's free pages and the
// top of the main heap above `keep` bytes. Returns whether any went back.
bool returnNow(int keep = 0);

}  // namespace quenlo::render::SoftwareHeap
