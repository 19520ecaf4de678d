#ifndef OLMET_TESTING_MEMORY_SEARCH_H_
#define OLMET_TESTING_MEMORY_SEARCH_H_

// Searching a running program's memory for what it must not keep: every
// writable mapping read through /proc/PID/mem, and the texts looked for
// whole or in pieces. Linux only.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace olmet::test_support {

/// One mapping of a process and its bytes.
struct Region {
  std::string description;  // the line of /proc/<pid>/maps
  std::uintptr_t start = 0;
  std::string bytes;
};

/// Every mapping the process can write to: heap, stacks, static data,
/// anonymous memory. What it cannot write it cannot have copied a key into.
std::vector<Region> writable_memory(pid_t pid);

/// Where `needle` occurs whole in `memory`, one line per place; empty when
/// nowhere.
std::string find_in(const std::vector<Region>& memory, std::string_view needle);

/// Where `needle` occurs whole in `memory`.
std::vector<std::uintptr_t> addresses_of(const std::vector<Region>& memory,
                                         std::string_view needle);

/// The mappings whose VmFlags in /proc/PID/smaps hold `flag` ("lo" for
/// locked, "dd" for left out of core dumps).
std::vector<std::pair<std::uintptr_t, std::uintptr_t>> mappings_flagged(
    pid_t pid, std::string_view flag);

/// The mappings the process has locked in memory ("lo" among their flags).
std::vector<std::pair<std::uintptr_t, std::uintptr_t>> locked_mappings(pid_t pid);

/// What the kernel says of one page of a process, page by page rather than
/// per mapping: from /proc/PID/pagemap, whether it is in memory or on swap,
/// and from /proc/kpageflags, whether the page frame holding it is locked
/// (PG_mlocked). Reading the frame numbers takes CAP_SYS_ADMIN.
struct PageState {
  bool present = false;
  bool swapped = false;
  bool locked = false;
};

/// The state of the page of `pid` that holds `address`; nothing when the
/// kernel does not say (no pagemap or kpageflags to read, frame numbers
/// hidden from the caller).
std::optional<PageState> page_state(pid_t pid, std::uintptr_t address);

/// The whole of a file, such as one under /proc/PID.
std::string read_file(const std::string& path);

/// Kibibytes of one "Name:   N kB" field of a /proc status or smaps text; -1
/// when it is not there.
long kib_of(std::string_view text, std::string_view field);

/// Looks for every piece of a few texts at once. A copy that was partly
/// overwritten still leaks the rest: a freed heap block, for one, gets the
/// allocator's list links over its first bytes.
class PieceSearch {
 public:
  /// Looks for every run of `piece` consecutive bytes of `text`.
  void add(std::string name, std::string text, std::size_t piece) {
    const std::size_t index = texts_.size();
    texts_.push_back({std::move(name), std::move(text), piece});
    const Text& added = texts_.back();
    for (std::size_t at = 0; at + piece <= added.bytes.size(); ++at) {
      const std::uint64_t start = prefix(added.bytes.data() + at);
      starts_.emplace(start, Piece{index, at});
      filter_[bucket(start)] = true;
    }
  }

  /// One line per copy found, whole or in part: which text, which of its
  /// bytes, where.
  std::string places_in(const std::vector<Region>& memory) const {
    struct Hit {
      std::size_t text, region;
      std::uintptr_t address;
      std::size_t offset;
    };
    std::vector<Hit> hits;
    for (std::size_t r = 0; r < memory.size(); ++r) {
      const std::string_view bytes = memory[r].bytes;
      for (std::size_t at = 0; at + sizeof(std::uint64_t) <= bytes.size(); ++at) {
        const std::uint64_t start = prefix(bytes.data() + at);
        if (!filter_[bucket(start)])
          continue;
        const auto [first, last] = starts_.equal_range(start);
        for (auto it = first; it != last; ++it) {
          const Text& text = texts_[it->second.text];
          if (bytes.substr(at, text.piece) ==
              std::string_view(text.bytes).substr(it->second.offset, text.piece))
            hits.push_back({it->second.text, r, memory[r].start + at,
                            it->second.offset});
        }
      }
    }
    // Overlapping pieces of one copy share the address of the text's start.
    std::sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
      return std::tuple(a.text, a.address - a.offset, a.offset) <
             std::tuple(b.text, b.address - b.offset, b.offset);
    });
    std::string places;
    for (std::size_t i = 0; i < hits.size();) {
      std::size_t j = i;
      while (j + 1 < hits.size() && hits[j + 1].text == hits[i].text &&
             hits[j + 1].address - hits[j + 1].offset ==
                 hits[i].address - hits[i].offset &&
             hits[j + 1].offset <= hits[j].offset + texts_[hits[i].text].piece)
        ++j;
      char line[96];
      std::snprintf(line, sizeof line, ": bytes %zu..%zu at %#jx in ",
                    hits[i].offset, hits[j].offset + texts_[hits[i].text].piece,
                    static_cast<std::uintmax_t>(hits[i].address));
      places += texts_[hits[i].text].name + line +
                memory[hits[i].region].description + "\n";
      i = j + 1;
    }
    return places;
  }

 private:
  struct Text {
    std::string name;
    std::string bytes;
    std::size_t piece;
  };
  struct Piece {
    std::size_t text;
    std::size_t offset;
  };

  static std::uint64_t prefix(const char* bytes) {
    std::uint64_t value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
  }

  // A quick first test of the eight bytes at each place in memory.
  static std::size_t bucket(std::uint64_t start) {
    return static_cast<std::size_t>((start * 0x9E3779B97F4A7C15u) >> 44);
  }

  std::vector<bool> filter_ = std::vector<bool>(std::size_t{1} << 20);
  std::vector<Text> texts_;
  std::unordered_multimap<std::uint64_t, Piece> starts_;
};

}  // namespace olmet::test_support

#endif  // OLMET_TESTING_MEMORY_SEARCH_H_
