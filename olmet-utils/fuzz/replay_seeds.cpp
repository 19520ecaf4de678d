// Runs every seed of a fuzz target through the target once, with all of its
// checks: the inputs that once failed a check stay in the ordinary suite,
// built by the ordinary compiler, without libFuzzer. A failed check aborts
// with its message, as it would under the fuzzer.
//
// Usage: <target>_seeds CORPUS_DIR
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size);

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
    return 2;
  }
  std::error_code error;
  std::vector<std::filesystem::path> seeds;
  for (const auto& entry :
       std::filesystem::directory_iterator(argv[1], error)) {
    if (entry.is_regular_file())
      seeds.push_back(entry.path());
  }
  // A folder that moved or emptied would otherwise pass having run nothing.
  if (error || seeds.empty()) {
    std::fprintf(stderr, "no seeds in %s%s%s\n", argv[1], error ? ": " : "",
                 error ? error.message().c_str() : "");
    return 1;
  }
  // In a fixed order, so that a failure reads the same on every run.
  std::sort(seeds.begin(), seeds.end());
  for (const std::filesystem::path& seed : seeds) {
    std::ifstream file(seed, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(file), {}};
    if (!file.eof() && file.fail()) {
      std::fprintf(stderr, "cannot read %s\n", seed.string().c_str());
      return 1;
    }
    // Named first: a check that aborts names its seed this way.
    std::fprintf(stderr, "seed %s (%zu bytes)\n",
                 seed.filename().string().c_str(), bytes.size());
    // libFuzzer hands over a copy of its own; an empty input has no bytes at
    // all, which the targets must take too.
    const std::vector<std::uint8_t> input(bytes.begin(), bytes.end());
    LLVMFuzzerTestOneInput(input.data(), input.size());
  }
  std::printf("%zu seeds of %s passed their checks\n", seeds.size(), argv[1]);
  return 0;
}
