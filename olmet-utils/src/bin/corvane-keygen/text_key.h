#ifndef OLMET_BIN_CORVANE_KEYGEN_TEXT_KEY_H_
#define OLMET_BIN_CORVANE_KEYGEN_TEXT_KEY_H_

#include "bin/corvane-keygen/key_record.h"

namespace olmet::keygen {

/// Writes the four labelled lines of one key to standard output in one write,
/// after an empty line unless it is the run's first key.
void write_text_key(const KeyRecord& key, bool is_first);

}  // namespace olmet::keygen

#endif  // OLMET_BIN_CORVANE_KEYGEN_TEXT_KEY_H_
