/*
 * Clamps a 32-byte X25519 scalar in place within a larger buffer.
 */
#include "crypto/curve25519/ClampOperation.h"

#include "crypto/curve25519/Exceptions.h"

namespace ostrelcomm {

void ClampOperation::Clamp(std::span<std::uint8_t> s, std::size_t offset) {
    // The size test comes first so s.size() − 32 cannot wrap; with 40 bytes, offset 8 is accepted
    // and offset 9 throws.
    if (s.size() < 32 || offset > s.size() - 32) {
        throw Exceptions::ArgumentException("scalar needs 32 bytes at the offset");
    }
    s[offset] &= 248;
    // Masking with 63 clears bits 255 and 254, and OR-ing 64 sets bit 254 again.
    s[offset + 31] = static_cast<std::uint8_t>((s[offset + 31] & 63) | 64);
}

}  // namespace ostrelcomm
