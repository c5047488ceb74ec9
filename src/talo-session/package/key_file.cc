/*
 * Reads a public key file into a buffer of bounded size, putting the same message before the
 * system's cause whether opening or reading fails.
 */
#include "talo-session/package/key_file.h"

#include "base/io.h"
#include "platform/file.h"
#include "talo-session/package/verify_package.h"

namespace talo {

Result<Bytes> read_public_key_file(const std::string& path) {
  auto file = platform::File::open_for_reading(path, platform::LinkPolicy::Follow, platform::OpenWait::Wait);
  if (!file) return Error("lecture de la clé publique", std::move(file).error());
  Bytes key(kMaxPublicKeyBytes + 1);
  auto got = read_up_to(*file, key);
  if (!got) return Error("lecture de la clé publique", std::move(got).error());
  // Cut to the bytes read, so no zero padding passes for key content.
  key.resize(*got);
  return key;
}

}  // namespace talo
