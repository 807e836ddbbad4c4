/*
 * Builds public keys either from a private key's value through AlgorithmService or by copying
 * received bytes; each object gets a fresh UUID string.
 */
#include "crypto/curve25519/PublicKey.h"

#include "encoding/Encoding.h"
#include "crypto/curve25519/AlgorithmService.h"
#include "crypto/curve25519/PrivateKey.h"
#include "platform/Uuid.h"

namespace ostrelcomm {

// An absent private value is passed on as an empty view, never dereferenced, so the length check
// in AlgorithmService reports it.
PublicKey::PublicKey(const PrivateKey& privateKey)
    : keyValue_(AlgorithmService::GetPublicKey(privateKey.KeyValue() ? privateKey.KeyValue()->view()
                                                                     : ByteView())),
      uid_(newUuidString()) {}

PublicKey::PublicKey(ByteView keyValue)
    : keyValue_(keyValue.begin(), keyValue.end()), uid_(newUuidString()) {}

std::string PublicKey::toString() const { return toHexUpper(keyValue_); }

}  // namespace ostrelcomm
