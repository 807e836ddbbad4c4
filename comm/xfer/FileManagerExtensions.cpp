#include "xfer/FileManagerExtensions.h"

#include <cstdint>
#include <string>
#include <system_error>

namespace ostrelcomm {

std::string progressiveName(const std::string& name, const std::function<bool(const std::string&)>& taken) {
    if (!taken(name)) return name;

    const std::size_t dot = name.rfind('.');
    const std::string base = dot == std::string::npos ? name : name.substr(0, dot);
    const std::string extension = dot == std::string::npos ? std::string() : name.substr(dot + 1);

    for (std::uint64_t n = 1;; ++n) {
        std::string candidate = base + " (" + std::to_string(n) + ")." + extension;
        if (!taken(candidate)) return candidate;
    }
}

std::filesystem::path getProgressiveURL(const std::filesystem::path& path) {
    const std::filesystem::path folder = path.parent_path();
    // Not following a final symbolic link; an error leaves the status
    // unknown, which counts as free so that the search always ends.
    const auto taken = [&folder](const std::string& name) {
        std::error_code error;
        return std::filesystem::exists(std::filesystem::symlink_status(folder / name, error));
    };
    return folder / progressiveName(path.filename().string(), taken);
}

}  // namespace ostrelcomm
