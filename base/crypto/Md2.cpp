/*
 * Computes MD2 digests incrementally. update gathers bytes into 16-byte blocks and runs transform
 * on each full one. final pads the last block, feeds the running checksum in as one more block,
 * and returns the first 16 state bytes. transform mixes a block into the 48-byte state and the
 * 16-byte checksum. final then resets the object, so the same instance can hash another message.
 */
#include "crypto/Md2.h"

#include <algorithm>

namespace ostrelcomm {

namespace {

// The permutation of 0..255 built from the digits of pi (RFC 1319, §3.2).
constexpr std::uint8_t kPiSubst[256] = {
    41,  46,  67,  201, 162, 216, 124, 1,   61,  54,  84,  161, 236, 240, 6,   19,
    98,  167, 5,   243, 192, 199, 115, 140, 152, 147, 43,  217, 188, 76,  130, 202,
    30,  155, 87,  60,  253, 212, 224, 22,  103, 66,  111, 24,  138, 23,  229, 18,
    190, 78,  196, 214, 218, 158, 222, 73,  160, 251, 245, 142, 187, 47,  238, 122,
    169, 104, 121, 145, 21,  178, 7,   63,  148, 194, 16,  137, 11,  34,  95,  33,
    128, 127, 93,  154, 90,  144, 50,  39,  53,  62,  204, 231, 191, 247, 151, 3,
    255, 25,  48,  179, 72,  165, 181, 209, 215, 94,  146, 42,  172, 86,  170, 198,
    79,  184, 56,  210, 150, 164, 125, 182, 118, 252, 107, 226, 156, 116, 4,   241,
    69,  157, 112, 89,  100, 113, 135, 32,  134, 91,  207, 101, 230, 45,  168, 2,
    27,  96,  37,  173, 174, 176, 185, 246, 28,  70,  97,  105, 52,  64,  126, 15,
    85,  71,  163, 35,  221, 81,  175, 58,  195, 92,  249, 206, 186, 197, 234, 38,
    44,  83,  13,  110, 133, 40,  132, 9,   211, 223, 205, 244, 65,  129, 77,  82,
    106, 220, 55,  200, 108, 193, 171, 250, 36,  225, 123, 8,   12,  189, 177, 74,
    120, 136, 149, 139, 227, 99,  232, 109, 233, 203, 213, 254, 59,  0,   29,  57,
    242, 239, 183, 14,  102, 88,  208, 228, 166, 119, 114, 248, 235, 117, 75,  10,
    49,  68,  80,  180, 143, 237, 31,  26,  219, 153, 141, 51,  159, 17,  131, 20,
};

}  // namespace

void Md2::transform(const std::uint8_t* block) {
    for (int i = 0; i < 16; ++i) {
        // State bytes 16..31 take the block and bytes 32..47 take the block XOR the first 16
        // bytes.
        state_[16 + i] = block[i];
        state_[32 + i] = static_cast<std::uint8_t>(state_[16 + i] ^ state_[i]);
    }
    std::uint8_t t = 0;
    for (int round = 0; round < 18; ++round) {
        // Each byte is XORed with the table entry picked by the previous result, so t carries
        // across all 48 bytes.
        for (auto& s : state_) t = s ^= kPiSubst[t];
        // Adding the round number changes the starting value of t for each of the 18 rounds.
        t = static_cast<std::uint8_t>(t + round);
    }
    std::uint8_t l = checksum_[15];
    // The checksum chain starts from its last byte, so each block's checksum also depends on every
    // earlier block.
    for (int i = 0; i < 16; ++i) l = checksum_[i] ^= kPiSubst[block[i] ^ l];
}

void Md2::update(ByteView bytes) {
    for (std::uint8_t b : bytes) {
        buffer_[buffered_++] = b;
        if (buffered_ == 16) {
            transform(buffer_.data());
            buffered_ = 0;
        }
    }
}

std::array<std::uint8_t, Md2::kDigestLength> Md2::final() {
    // With 5 bytes buffered, 11 bytes of value 11 are added; an empty buffer gets a full block of
    // sixteen 16s.
    auto pad = static_cast<std::uint8_t>(16 - buffered_);
    while (buffered_ < 16) buffer_[buffered_++] = pad;
    transform(buffer_.data());
    // transform writes into checksum_ while it reads the block, so the checksum is passed as a
    // copy.
    auto checksum = checksum_;
    transform(checksum.data());
    std::array<std::uint8_t, kDigestLength> out{};
    std::copy_n(state_.begin(), kDigestLength, out.begin());
    *this = Md2{};
    return out;
}

}  // namespace ostrelcomm
