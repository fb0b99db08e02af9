#pragma once
// File helpers: private folders, atomic writes, and the record of files this process exported.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace kelvor {

// Creates (0700) or checks a private folder: it must be a real folder (not a link), owned by this user,
// and not readable or writable by others (its mode is tightened when needed).
std::expected<std::filesystem::path, std::string> ensure_private_dir(const std::filesystem::path& dir);

// Takes group and other permissions away from an existing folder owned by this user (a folder of
// someone else, or one that cannot be read, is left as it is).
void keep_folder_private(const std::filesystem::path& dir);

// Writes bytes to a temporary file in the same folder, then renames it over path.
std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                                                   unsigned mode = 0644);

// The same through a temporary file of the caller's choosing, created anew with `mode` (a file or link
// already at that name is an error, never written through nor removed); it is removed on failure.
std::expected<void, std::string> write_file_through(const std::filesystem::path& path,
                                                    const std::filesystem::path& temporary, std::string_view bytes,
                                                    unsigned mode);

// Exported files: only these may be opened with "open_file".
void remember_exported_file(const std::filesystem::path& path);
bool is_exported_file(const std::filesystem::path& path);

}  // namespace kelvor
