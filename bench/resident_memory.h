// Peak resident memory of this process, read from /proc.
#pragma once

#include <charconv>
#include <cstdint>
#include <fstream>
#include <string>

namespace benchmem {

// Sets the high-water mark of resident memory back to the current size.
inline void resetPeakResident() {
  std::ofstream clear("/proc/self/clear_refs");
  if (clear) clear << "5";
}

// VmHWM of /proc/self/status in bytes; 0 when unreadable.
inline int64_t peakResidentBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) != 0) continue;
    int64_t kb = 0;
    const char* p = line.data() + 6;
    while (*p == ' ' || *p == '\t') ++p;
    std::from_chars(p, line.data() + line.size(), kb);
    return kb * 1024;
  }
  return 0;
}

}  // namespace benchmem
