#include "process/random.h"

#include <algorithm>
#include <cstring>

#include "base/secure_wipe.h"
#include "process/platform.h"
#include "process/secret_area.h"

namespace olmet::process {
namespace {

// Bytes are fetched for several secrets per system call, since the call costs
// more than the copy. Each secret's bytes are wiped from the pool as taken.
class RandomPool {
 public:
  int take(std::span<std::uint8_t> out) {
    for (std::size_t done = 0; done < out.size();) {
      if (next_ == pool_.size()) {
        if (const int error = platform::fill_random(pool_); error != 0)
          return error;
        next_ = 0;
      }
      const std::size_t n = std::min(out.size() - done, pool_.size() - next_);
      std::memcpy(out.data() + done, pool_.data() + next_, n);
      base::secure_wipe(pool_.data() + next_, n);
      next_ += n;
      done += n;
    }
    return 0;
  }

 private:
  std::array<std::uint8_t, 32 * 32>& pool_ = secret_area.random_pool;
  std::size_t next_ = pool_.size();
};

RandomPool random_pool;

}  // namespace

int take_random(std::span<std::uint8_t> out) { return random_pool.take(out); }

}  // namespace olmet::process
