// Prints the command-line value of each network, one a line, in table order:
// what the shells' completions must offer after --network, read from the
// table the program itself parses and prints.
#include <cstdio>

#include "lib/network.h"

int main() {
  for (const std::string_view value : olmet::network_values)
    std::printf("%.*s\n", static_cast<int>(value.size()), value.data());
  return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}
