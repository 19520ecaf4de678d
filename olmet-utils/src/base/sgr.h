#ifndef OLMET_BASE_SGR_H_
#define OLMET_BASE_SGR_H_

#include <string_view>

// The colours and styles of every styled text the programs write (help and
// usage, error and crash reports, stack traces), as terminals' SGR escape
// sequences: one table, so that a report and a help text never disagree on
// what a colour is.
namespace olmet::base::sgr {

/// Ends every styled stretch.
constexpr std::string_view reset = "\x1b[0m";

constexpr std::string_view bold = "\x1b[1m";
constexpr std::string_view bold_underline = "\x1b[1m\x1b[4m";
constexpr std::string_view bold_red = "\x1b[1m\x1b[31m";
constexpr std::string_view red = "\x1b[31m";
constexpr std::string_view green = "\x1b[32m";
constexpr std::string_view yellow = "\x1b[33m";
constexpr std::string_view magenta = "\x1b[35m";
constexpr std::string_view cyan = "\x1b[36m";
constexpr std::string_view bold_white = "\x1b[37;1m";
constexpr std::string_view bright_red = "\x1b[91m";
constexpr std::string_view bright_cyan = "\x1b[96m";

}  // namespace olmet::base::sgr

#endif  // OLMET_BASE_SGR_H_
