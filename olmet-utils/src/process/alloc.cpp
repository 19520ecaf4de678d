// Replaces the global allocation functions so that running out of memory ends
// the process with a one-line notice naming the size, not with an exception
// that the program could half-handle. The array and nothrow forms of libstdc++
// forward to these, so they are covered too.
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string_view>

#include "process/platform.h"
#include "process/process.h"

namespace {

[[noreturn]] void allocation_failed(std::size_t size) {
  // No allocation and no stdio here: both may be what just failed.
  static constexpr std::string_view head = "memory allocation of ";
  static constexpr std::string_view tail = " bytes failed\n";
  // Room for the largest size_t, 20 digits.
  char text[head.size() + 20 + tail.size()];
  std::memcpy(text, head.data(), head.size());
  const auto [end, ec] =
      std::to_chars(text + head.size(), text + sizeof text - tail.size(), size);
  std::memcpy(end, tail.data(), tail.size());
  (void)olmet::process::platform::write_all(
      olmet::process::Stream::Stderr,
      std::string_view(text, static_cast<std::size_t>(end - text) + tail.size()));
  olmet::process::abort_now();
}

void* allocate(std::size_t size) {
  void* memory = std::malloc(size == 0 ? 1 : size);
  if (memory == nullptr)
    allocation_failed(size);
  return memory;
}

void* allocate_aligned(std::size_t size, std::align_val_t alignment) {
  std::size_t align = static_cast<std::size_t>(alignment);
  if (align < sizeof(void*))
    align = sizeof(void*);
  void* memory =
      olmet::process::platform::allocate_aligned(size == 0 ? 1 : size, align);
  if (memory == nullptr)
    allocation_failed(size);
  return memory;
}

void release(void* memory) noexcept { std::free(memory); }

void release_aligned(void* memory) noexcept {
  olmet::process::platform::release_aligned(memory);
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
void operator delete(void* memory, std::align_val_t) noexcept {
  release_aligned(memory);
}
void operator delete[](void* memory, std::align_val_t) noexcept {
  release_aligned(memory);
}
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept {
  release_aligned(memory);
}
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept {
  release_aligned(memory);
}
