// Work cut into consecutive parts, each on a thread of its own, part 0 on
// the calling thread; returns when every part is done.
#pragma once

#include <cstddef>
#include <thread>
#include <vector>

namespace quenlo::render {

// Calls work(k, begin, end) for each part k of `count` items cut into
// `parts` (at least 1) ranges as even as can be.
template <typename Work>
void runInParts(std::size_t count, std::size_t parts, Work&& work) {
  if (parts < 1) parts = 1;
  std::vector<std::jthread> helpers;
  helpers.reserve(parts - 1);
  for (std::size_t k = 1; k < parts; ++k)
    helpers.emplace_back([&work, k, count, parts] { work(k, count * k / parts, count * (k + 1) / parts); });
  work(0, 0, count / parts);
}

}  // namespace quenlo::render
