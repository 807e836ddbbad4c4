// What the library reads of a thumbnail child's output: only what the child
// writes, so that any output read and written again is the same bytes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "thumbnail/ThumbnailOutput.h"

namespace ostrelcomm {
namespace {

// Builds one record as ThumbnailOutput writes it: the tag byte, the body's length as four
// big-endian bytes, then the body. A five-byte body gets the header tag, 0, 0, 0, 5.
Bytes record(char tag, const Bytes& body) {
    Bytes out{static_cast<std::uint8_t>(tag)};
    // Shifts of 24, 16, 8 and 0 take the length's bytes from the most significant down.
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(body.size() >> shift));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes joined(const std::vector<Bytes>& records) {
    Bytes out;
    for (const Bytes& r : records) out.insert(out.end(), r.begin(), r.end());
    return out;
}

TEST(ThumbnailOutput, OnlyTheOrderItIsWrittenInIsRead) {
    const Bytes line = record('L', text(std::string(kThumbnailErrorPrefix) + "broken"));
    const Bytes mime = record('M', text(ThumbnailResult::kJpegMime));
    // Five bytes that begin with 0xff 0xd8 and end with 0xff 0xd9 are enough for isJpeg, which
    // needs at least four.
    const Bytes jpeg = record('J', Bytes{0xff, 0xd8, 0x00, 0xff, 0xd9});
    // The end record has an empty body and must be last for decode to return anything.
    const Bytes end = record('E', {});
    struct Case {
        const char* what;
        Bytes bytes;
        bool read;
    };
    const std::vector<Case> cases{
        {"a line, then the thumbnail", joined({line, mime, jpeg, end}), true},
        {"the thumbnail alone", joined({mime, jpeg, end}), true},
        {"the line alone", joined({line, end}), true},
        {"the thumbnail, then a line", joined({mime, jpeg, line, end}), false},
        {"two lines", joined({line, line, end}), false},
        {"no end", joined({line, mime, jpeg}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto decoded = ThumbnailOutput::decode(c.bytes);
        // A failed ASSERT ends the whole test, so later cases are not checked.
        ASSERT_EQ(decoded.has_value(), c.read);
        if (decoded) {
            // Each output that is read encodes back to the same bytes.
            EXPECT_EQ(decoded->encode(), c.bytes);
        }
    }
}

}  // namespace
}  // namespace ostrelcomm
