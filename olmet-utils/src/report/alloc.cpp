// Replaces the global allocation functions so that running out of memory ends
// the process with a one-line notice naming the size, not with an exception
// that the program could half-handle. The array and nothrow forms of libstdc++
// forward to these, so they are covered too.
#include <charconv>
#include <cstdlib>
#include <new>
#include <string_view>

#include <unistd.h>

namespace {

[[noreturn]] void allocation_failed(std::size_t size) {
  // No allocation and no stdio here: both may be what just failed.
  char text[64] = "memory allocation of ";
  std::size_t used = sizeof "memory allocation of " - 1;
  const auto [end, ec] = std::to_chars(text + used, text + 40, size);
  used = static_cast<std::size_t>(end - text);
  static constexpr char tail[] = " bytes failed\n";
  for (const char c : std::string_view(tail, sizeof tail - 1))
    text[used++] = c;
  (void)!::write(2, text, used);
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

void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept {
  std::free(memory);
}
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept {
  std::free(memory);
}
