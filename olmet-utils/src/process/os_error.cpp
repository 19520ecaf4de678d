#include <charconv>
#include <cstring>
#include <span>
#include <string_view>

#include "process/platform.h"
#include "process/stdio.h"

namespace olmet::process {

std::string_view os_error_text(int error_number, char (&buffer)[256]) {
  // No number to show: the system called it a success.
  if (error_number == wrote_nothing)
    return "the system wrote none of the text and reported no error";
  if (error_number == drew_nothing)
    return "the system gave no random bytes and reported no error";
  // The message leaves room for the number: the crash path must not allocate,
  // so everything is put together in the caller's buffer.
  std::size_t used =
      platform::system_message(error_number, std::span<char>(buffer, 200));
  const auto put = [&](std::string_view piece) {
    const std::size_t room = sizeof buffer - used;
    const std::size_t n = piece.size() < room ? piece.size() : room;
    std::memcpy(buffer + used, piece.data(), n);
    used += n;
  };
  if (used == 0)
    put("Unknown error");
  put(" (os error ");
  char digits[16];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, error_number);
  put(std::string_view(digits, ec == std::errc() ? end - digits : 0));
  put(")");
  return std::string_view(buffer, used);
}

}  // namespace olmet::process
