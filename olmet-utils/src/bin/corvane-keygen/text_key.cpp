#include "bin/corvane-keygen/text_key.h"

#include <string>
#include <string_view>

#include "base/constant_time.h"
#include "base/secure_wipe.h"
#include "report/output.h"

namespace olmet::keygen {
namespace {

// The block of one key, kept for the whole run: from the second key on,
// filling it again reuses its storage, so writing a key allocates nothing and
// hands no block that held its text back to the allocator.
class TextKeyBlock {
 public:
  // One allocation for the whole block: a growing string would leave copies
  // of the key behind in the blocks it gives up.
  TextKeyBlock() { block_.reserve(256); }

  // The four labelled lines, after an empty line unless `is_first`; valid
  // until wipe().
  std::string_view render(const KeyRecord& key, bool is_first) {
    block_.clear();
    if (!is_first)
      block_ += '\n';
    put("network:      ", key.network);
    put("address:      ", key.address);
    put("private key:  ", key.wif);
    put("secret (hex): ", key.secret_hex);
    return block_;
  }

  // Leaves nothing of the private key and the secret in the block once the
  // key is written.
  void wipe() { base::secure_wipe(block_.data(), block_.size()); }

 private:
  void put(std::string_view label, std::string_view value) {
    block_ += label;
    block_ += value;
    block_ += '\n';
  }

  std::string block_;
};

}  // namespace

void write_text_key(const KeyRecord& key, bool is_first) {
  static TextKeyBlock text;
  // The record holds every text before the block is made, and the block goes
  // out in one write: a reader that stops part-way, or a stop that comes
  // between keys, sees whole keys only.
  const std::string_view block = text.render(key, is_first);
  // The finished block is the output: it is written to be read.
  base::declassify(block.data(), block.size());
  report::print_stdout(block);
  text.wipe();
}

}  // namespace olmet::keygen
