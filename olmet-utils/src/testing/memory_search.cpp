/*
 * Looks into another process from outside, through its files under /proc. The writable mappings
 * are copied first, and the two text searches then run on that copy without going back to the
 * process. Flags such as locking are read per mapping from smaps, while the state of a single page
 * is put together from pagemap and kpageflags. Nothing here stops the process, so a caller that
 * needs a consistent picture has to hold it still meanwhile.
 */
#include "testing/memory_search.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace olmet::test_support {

// Takes the address ranges from maps and copies each one through mem, where the file offset is the
// process's virtual address. When mem cannot be opened the test fails and the result is empty, so
// an empty result by itself does not mean the memory was searched.
std::vector<Region> writable_memory(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::ifstream maps(proc + "/maps");
  const int mem = open((proc + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
  std::vector<Region> regions;
  if (mem < 0) {
    ADD_FAILURE() << "cannot open " << proc << "/mem: " << std::strerror(errno);
    return regions;
  }
  for (std::string line; std::getline(maps, line);) {
    std::istringstream fields(line);
    std::string range, permissions;
    fields >> range >> permissions;
    // In a field such as rw-p, index 1 is the write permission.
    if (permissions.size() < 2 || permissions[1] != 'w')
      continue;
    const std::size_t dash = range.find('-');
    const std::uintptr_t start = std::stoull(range.substr(0, dash), nullptr, 16);
    const std::uintptr_t end = std::stoull(range.substr(dash + 1), nullptr, 16);
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's shadow memory holds poison marks, never program data,
    // in the fixed range it takes on x86-64; reading its terabytes would take
    // hours.
    if (start < 0x10007fff8000 && end > 0x7fff8000)
      continue;
#endif
    Region region{line, start, std::string(end - start, '\0')};
    std::size_t done = 0;
    // One pread may return less than was asked for, so each goes on after the bytes already in
    // hand. The first refusal ends this mapping, and what came before it is kept.
    while (done < region.bytes.size()) {
      const ssize_t got = pread(mem, region.bytes.data() + done,
                                region.bytes.size() - done,
                                static_cast<off_t>(start + done));
      if (got <= 0)
        break;
      done += static_cast<std::size_t>(got);
    }
    // Pages the kernel will not hand out ([vvar] and the like) are skipped.
    region.bytes.resize(done);
    regions.push_back(std::move(region));
  }
  close(mem);
  return regions;
}

// Each search resumes one byte after the last match, so overlapping copies count too: aa in aaa is
// found at 0 and 1. Regions are searched one by one, so a text running across two of them is not
// found.
std::string find_in(const std::vector<Region>& memory, std::string_view needle) {
  std::string places;
  for (const Region& region : memory) {
    const std::string_view bytes = region.bytes;
    for (std::size_t at = bytes.find(needle); at != std::string_view::npos;
         at = bytes.find(needle, at + 1)) {
      char address[32];
      std::snprintf(address, sizeof address, "%#jx",
                    static_cast<std::uintmax_t>(region.start + at));
      places += std::string(address) + " in " + region.description + "\n";
    }
  }
  return places;
}

std::vector<std::uintptr_t> addresses_of(const std::vector<Region>& memory,
                                         std::string_view needle) {
  std::vector<std::uintptr_t> addresses;
  for (const Region& region : memory) {
    const std::string_view bytes = region.bytes;
    for (std::size_t at = bytes.find(needle); at != std::string_view::npos;
         at = bytes.find(needle, at + 1))
      addresses.push_back(region.start + at);
  }
  return addresses;
}

std::vector<std::pair<std::uintptr_t, std::uintptr_t>> mappings_flagged(
    pid_t pid, std::string_view flag) {
  std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
  std::vector<std::pair<std::uintptr_t, std::uintptr_t>> flagged;
  // The spaces make the flag match as a whole word; the line gets one more at its end for the last
  // flag.
  const std::string word = " " + std::string(flag) + " ";
  std::uintptr_t start = 0;
  std::uintptr_t end = 0;
  for (std::string line; std::getline(smaps, line);) {
    const std::size_t dash = line.find('-');
    const std::size_t space = line.find(' ');
    // A mapping's header has nothing but hex digits before its dash, as in 7f10-7f30 rw-p. The
    // range it gives stays current until the next header, so the VmFlags line further down belongs
    // to it.
    if (dash != std::string::npos && space != std::string::npos && dash < space &&
        line.find_first_not_of("0123456789abcdef") == dash) {
      start = std::stoull(line.substr(0, dash), nullptr, 16);
      end = std::stoull(line.substr(dash + 1, space - dash - 1), nullptr, 16);
    } else if (line.starts_with("VmFlags:") &&
               (line + " ").find(word) != std::string::npos) {
      flagged.emplace_back(start, end);
    }
  }
  return flagged;
}

std::vector<std::pair<std::uintptr_t, std::uintptr_t>> locked_mappings(pid_t pid) {
  return mappings_flagged(pid, "lo");
}

std::optional<PageState> page_state(pid_t pid, std::uintptr_t address) {
  const auto page_size = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const int pagemap = open(("/proc/" + std::to_string(pid) + "/pagemap").c_str(),
                           O_RDONLY | O_CLOEXEC);
  if (pagemap < 0)
    return std::nullopt;
  std::uint64_t entry = 0;
  // There is one 8-byte entry per virtual page: with pages of 4096 bytes, address 0x5234 lies in
  // page 5, whose entry starts at byte 40.
  const ssize_t got = pread(pagemap, &entry, sizeof entry,
                            static_cast<off_t>(address / page_size * sizeof entry));
  close(pagemap);
  if (got != static_cast<ssize_t>(sizeof entry))
    return std::nullopt;
  // Documented in the kernel's admin-guide/mm/pagemap.rst.
  PageState state;
  state.present = (entry >> 63 & 1) != 0;
  state.swapped = (entry >> 62 & 1) != 0;
  // Without a frame there is nothing to look up in kpageflags, so locked stays false.
  if (!state.present)
    return state;
  const std::uint64_t frame = entry & ((std::uint64_t{1} << 55) - 1);
  // A present page with frame 0 is the kernel hiding the number.
  if (frame == 0)
    return std::nullopt;
  const int kpageflags = open("/proc/kpageflags", O_RDONLY | O_CLOEXEC);
  if (kpageflags < 0)
    return std::nullopt;
  std::uint64_t flags = 0;
  const ssize_t read_flags = pread(kpageflags, &flags, sizeof flags,
                                   static_cast<off_t>(frame * sizeof flags));
  close(kpageflags);
  if (read_flags != static_cast<ssize_t>(sizeof flags))
    return std::nullopt;
  constexpr unsigned kpf_mlocked = 33;
  state.locked = (flags >> kpf_mlocked & 1) != 0;
  return state;
}

// Reads to the end of the stream without asking for a size first, since files under /proc commonly
// report 0. A file that cannot be opened gives an empty string.
std::string read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

long kib_of(std::string_view text, std::string_view field) {
  const std::size_t at = text.find(std::string(field) + ":");
  if (at == std::string_view::npos)
    return -1;
  // strtol skips the blanks and stops at the unit, so "VmLck:   64 kB" gives 64. It does not know
  // where the view ends: a non-digit has to follow the number in memory.
  return std::strtol(text.data() + at + field.size() + 1, nullptr, 10);
}

}  // namespace olmet::test_support
