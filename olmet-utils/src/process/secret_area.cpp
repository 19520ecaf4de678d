#include "process/secret_area.h"

#include "base/secure_wipe.h"
#include "process/platform.h"

namespace olmet::process {

SecretArea secret_area{};

namespace {

// The stack that a key's work reaches, below the caller's frame: the secret,
// its derivation and its texts, which are made in place in the run's frames,
// lie in it. With the secret area it comes to 48 KiB locked, within the
// 64 KiB that many systems give an ordinary user.
constexpr std::size_t protected_stack_size = 32 * 1024;

[[gnu::noinline]] void protect_stack_below() {
  unsigned char area[protected_stack_size];
  // Written so that the pages exist (are committed) before they are locked.
  base::secure_wipe(area, sizeof area);
  platform::protect(area, sizeof area);
}

}  // namespace

void protect_secret_memory() {
  platform::protect(&secret_area, sizeof secret_area);
  protect_stack_below();
  platform::protect_heap();
}

}  // namespace olmet::process
