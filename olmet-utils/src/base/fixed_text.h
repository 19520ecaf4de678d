#ifndef OLMET_BASE_FIXED_TEXT_H_
#define OLMET_BASE_FIXED_TEXT_H_

#include <array>
#include <cstddef>
#include <cstring>
#include <iosfwd>
#include <span>
#include <string_view>

#include "base/secure_wipe.h"

namespace olmet::base {

/// A text of at most `Capacity` bytes held in place, never on the heap. A
/// secret's text made in one lies where its holder does: a key's texts in
/// the frames of the run, on the stack that start-up locks, which takes a
/// few pages where the heap would take the whole arena; and no block that
/// held it goes back to the allocator. Wiped when destroyed; a move wipes
/// what it moved from, so that one copy remains.
template <std::size_t Capacity>
class FixedText {
 public:
  static constexpr std::size_t capacity = Capacity;

  FixedText() = default;
  FixedText(FixedText&& other) noexcept { take(other); }
  FixedText& operator=(FixedText&& other) noexcept {
    if (this != &other) {
      wipe();
      take(other);
    }
    return *this;
  }
  FixedText(const FixedText&) = delete;
  FixedText& operator=(const FixedText&) = delete;
  ~FixedText() { wipe(); }

  /// The whole buffer, for an encoder that writes in place; `set_size` then
  /// says how much of it is the text.
  std::span<char, Capacity> room() { return chars_; }

  /// Whether `size` fits; the text is then its first `size` bytes.
  [[nodiscard]] bool set_size(std::size_t size) {
    if (size > Capacity)
      return false;
    size_ = size;
    return true;
  }

  /// Appends `text` where it fits, and says whether it did; a text that does
  /// not fit is not cut, nothing of it is appended.
  [[nodiscard]] bool append(std::string_view text) {
    if (text.size() > Capacity - size_)
      return false;
    std::memcpy(chars_.data() + size_, text.data(), text.size());
    size_ += text.size();
    return true;
  }

  /// Overwrites the text with zeros and leaves it empty.
  void wipe() {
    secure_wipe(chars_.data(), size_);
    size_ = 0;
  }

  std::string_view view() const { return {chars_.data(), size_}; }
  operator std::string_view() const { return view(); }
  const char* data() const { return chars_.data(); }
  char* data() { return chars_.data(); }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  char operator[](std::size_t i) const { return chars_[i]; }

  friend bool operator==(const FixedText& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const FixedText& a, const FixedText& b) { return a.view() == b.view(); }
  friend std::ostream& operator<<(std::ostream& out, const FixedText& text) {
    return out << text.view();
  }

 private:
  void take(FixedText& other) {
    std::memcpy(chars_.data(), other.chars_.data(), other.size_);
    size_ = other.size_;
    other.wipe();
  }

  // Left unset: only the first size_ bytes are ever read or copied.
  std::array<char, Capacity> chars_;
  std::size_t size_ = 0;
};

}  // namespace olmet::base

#endif  // OLMET_BASE_FIXED_TEXT_H_
