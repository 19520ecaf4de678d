#include "bin/corvane-keygen/text_key.h"

#include <string_view>

#include "base/constant_time.h"
#include "base/fixed_text.h"
#include "report/crash_report.h"
#include "report/output.h"

namespace olmet::keygen {
namespace {

// Four labels, their values and line feeds, after an empty line: the longest
// a network's name, an address and a key's texts can make it.
constexpr std::size_t longest_block = 1 + 4 * (14 + 1) + longest_network_name +
                                      longest_address + WifText::capacity +
                                      SecretHex::capacity;

// The block of one key, made in place in the writer's frame: on the locked
// stack, with no allocation, and no block that held its text handed back to
// the allocator.
class TextKeyBlock {
 public:
  // The four labelled lines, after an empty line unless `is_first`; valid
  // until the block is wiped, which its destructor does.
  std::string_view render(const KeyRecord& key, bool is_first) {
    if (!is_first)
      add("\n");
    put("network:      ", key.network);
    put("address:      ", key.address);
    put("private key:  ", key.wif);
    put("secret (hex): ", key.secret_hex);
    return block_;
  }

 private:
  void put(std::string_view label, std::string_view value) {
    add(label);
    add(value);
    add("\n");
  }

  void add(std::string_view text) {
    report::check_invariant(block_.append(text), "a key's text block outgrew its bound");
  }

  base::FixedText<longest_block> block_;
};

}  // namespace

void write_text_key(const KeyRecord& key, bool is_first) {
  TextKeyBlock text;
  // The record holds every text before the block is made, and the block goes
  // out in one write: a reader that stops part-way, or a stop that comes
  // between keys, sees whole keys only.
  const std::string_view block = text.render(key, is_first);
  // The finished block is the output: it is written to be read.
  base::declassify(block.data(), block.size());
  report::print_stdout(block);
}

}  // namespace olmet::keygen
