// Replaces the global allocation functions so that running out of memory ends
// the process with a one-line notice naming the size, not with an exception
// that the program could half-handle. The array and nothrow forms of libstdc++
// forward to these, so they are covered too.
//
// Every block is also zeroed before it goes back to malloc: strings and
// containers that held a key's text are freed by the standard library, on
// growth and on destruction, where the program cannot wipe them first.
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string_view>

#include <malloc.h>
#include <unistd.h>

namespace {

[[noreturn]] void allocation_failed(std::size_t size) {
  // No allocation and no stdio here: both may be what just failed.
  static constexpr std::string_view head = "memory allocation of ";
  static constexpr std::string_view tail = " bytes failed\n";
  // digits10 is the digits every value of the type fits in (19); the
  // largest, 2^64 - 1, has one more.
  constexpr std::size_t widest_size =
      std::numeric_limits<std::size_t>::digits10 + 1;
  char text[head.size() + widest_size + tail.size()];
  std::memcpy(text, head.data(), head.size());
  char* const digits = text + head.size();
  // Cannot fail: the room fits the widest size.
  char* const end = std::to_chars(digits, digits + widest_size, size).ptr;
  std::memcpy(end, tail.data(), tail.size());
  (void)!::write(2, text, static_cast<std::size_t>(end - text) + tail.size());
  std::abort();
}

void* allocate(std::size_t size) {
  void* memory = std::malloc(size == 0 ? 1 : size);
  if (memory == nullptr)
    allocation_failed(size);
  return memory;
}

void* allocate_aligned(std::size_t size, std::align_val_t alignment) {
  void* memory = nullptr;
  std::size_t align = static_cast<std::size_t>(alignment);
  if (align < sizeof(void*))
    align = sizeof(void*);
  if (posix_memalign(&memory, align, size == 0 ? 1 : size) != 0)
    allocation_failed(size);
  return memory;
}

// The usable size covers what the block may have held beyond the size asked
// for; explicit_bzero is a store the compiler may not drop.
void release(void* memory) noexcept {
  if (memory == nullptr)
    return;
  explicit_bzero(memory, malloc_usable_size(memory));
  std::free(memory);
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return allocate(size);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
  return allocate_aligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return allocate_aligned(size, alignment);
}
void* operator new(std::size_t size, std::align_val_t alignment,
                   const std::nothrow_t&) noexcept {
  return allocate_aligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment,
                     const std::nothrow_t&) noexcept {
  return allocate_aligned(size, alignment);
}

void operator delete(void* memory) noexcept { release(memory); }
void operator delete[](void* memory) noexcept { release(memory); }
void operator delete(void* memory, std::size_t) noexcept { release(memory); }
void operator delete[](void* memory, std::size_t) noexcept { release(memory); }
void operator delete(void* memory, std::align_val_t) noexcept { release(memory); }
void operator delete[](void* memory, std::align_val_t) noexcept { release(memory); }
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept {
  release(memory);
}
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept {
  release(memory);
}
