// Reading the public key file that a session verifies its package with.
#pragma once

#include <string>

#include "base/coding.h"
#include "base/result.h"

namespace talo {

// The key file's content, but never more than one byte past the longest key accepted: an endless
// or huge file (`/dev/zero`) costs no more than a key too long, and is refused as one when the
// key is checked. The file is the user's own path: a link there is followed, and a FIFO
// (`--cle <(…)`) is waited for as any program reading it would. Errors are
// "lecture de la clé publique" with the system's cause.
Result<Bytes> read_public_key_file(const std::string& path);

}  // namespace talo
