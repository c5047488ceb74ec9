// Sealing of a package: a fresh key pair signs the manifests of both builds; the private key
// is never written and is wiped when sealing ends.
#pragma once

#include <string_view>

#include "base/coding.h"
#include "base/result.h"

namespace talo {

// Writes the manifest and then the signature of build A, then of build B, into the package
// and returns the public key as DER RSAPublicKey. Files written before a failure stay.
Result<Bytes> seal_package(std::string_view package_dir);

}  // namespace talo
