#pragma once
// The releases folder, laid out as
//   <releases>/<app>/<channel>.json       the newest release of a channel (stable.json by default)
//   <releases>/<app>/files/<image>        the update images
//   <releases>/<app>/files/<image>.minisig  the minisign signature of each image
// A channel file reads
//   {"version": "1.4.0", "notes": "…", "pub_date": "2026-12-01",
//    "platforms": {"linux-x86_64": {"file": "Kelvor-1.4.0-linux-x86_64.tar.gz"}}}
// Files are read on every request (cached by modification time), so a release is published by
// dropping the image and its signature into files/ and then replacing the channel file.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvor::service {

struct ReleaseTarget {
    std::string platform;  // "<system>-<arch>"
    std::string file;      // a name in files/
};

struct Release {
    std::string version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::vector<ReleaseTarget> targets;  // in the channel file's order
};

// Version order by numeric parts ("1.10.0" after "1.9.2"; missing parts count as 0); a version with a
// pre-release tail ("1.4.0-beta.1") comes before the same version without one. nullopt when either
// text is not a version.
std::optional<int> compare_versions(std::string_view a, std::string_view b);
bool is_version(std::string_view text);

// A name that may stand in files/: letters, digits, ".", "_", "-", not starting with ".", ≤ 200.
bool is_release_file_name(std::string_view name);

// Channel names: lower-case letters, digits and "-", 1 to 32.
bool is_channel_name(std::string_view name);

class ReleaseFolder {
public:
    explicit ReleaseFolder(std::filesystem::path root) : root_(std::move(root)) {}

    // The channel's release; nothing when the channel file does not exist; an error text when it
    // cannot be read.
    std::expected<std::optional<Release>, std::string> release(std::string_view app, std::string_view channel) const;

    // A file of files/, read whole (signatures; bounded to 64 KiB).
    std::expected<std::string, std::string> read_small_file(std::string_view app, std::string_view name) const;

    // A file of files/ opened for reading (no links followed; regular files only); the descriptor and
    // its size. The caller closes it.
    std::expected<std::pair<int, std::uint64_t>, std::string> open_file(std::string_view app,
                                                                       std::string_view name) const;

private:
    std::filesystem::path root_;
};

}  // namespace kelvor::service
