/*
 * Turns a remote item's name into a single local folder entry, falling back to a UUID identifier
 * or a fixed name when the name cannot serve.
 */
#include "xfer/SafeLocalFileName.h"

#include "platform/Uuid.h"

namespace ostrelcomm {

std::string safeLocalFileName(std::string_view name, std::string_view fallback) {
    if (name.empty() || name == "." || name == "..") {
        if (isUuidString(fallback)) return std::string(fallback);
        return kUnnamedLocalItem;
    }
    std::string safe(name);
    for (char& c : safe) {
        // Only these two bytes are replaced, so a name like "a/b" becomes "a_b".
        if (c == '/' || c == '\0') c = '_';
    }
    return safe;
}

}  // namespace ostrelcomm
