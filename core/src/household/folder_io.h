#pragma once
// File operations in the household folder. Other computers and sync tools write there, so nothing is
// trusted: links are never followed, only regular files of bounded size are read, opening never waits
// on a FIFO or a device, and writes go through a freshly created temporary file and one rename.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvor {

// Member files larger than this are skipped like unreadable ones.
inline constexpr size_t MEMBER_FILE_MAX_BYTES = 64u * 1024 * 1024;

// The whole content of a regular file (not a link, FIFO, device or folder) of at most max_bytes;
// nullopt otherwise.
std::optional<std::string> read_regular_file(const std::filesystem::path& path, size_t max_bytes = MEMBER_FILE_MAX_BYTES);

// The names in a folder (raw bytes, "." and ".." left out); the system's error text when it cannot be
// listed.
std::expected<std::vector<std::string>, std::string> list_folder(const std::filesystem::path& folder);

// Creates `path` anew (a leftover is removed first; a link there is never followed), mode 0644, writes
// the bytes and flushes them to disk. The system's error text on failure (the file is then removed).
std::expected<void, std::string> create_file_exclusive(const std::filesystem::path& path, std::string_view bytes);

// Writes `bytes` to `temporary` (create_file_exclusive), then renames it over `target` and flushes the
// folder. The system's error text on failure.
std::expected<void, std::string> replace_file(const std::filesystem::path& target, const std::filesystem::path& temporary,
                                              std::string_view bytes);

// True when path is a regular file itself (a link does not count).
bool is_regular_file_no_follow(const std::filesystem::path& path);

}  // namespace kelvor
