#pragma once
// Extraction of an update image (.tar.gz) into a folder of its own, refusing anything that could leave
// it: absolute names, "..", links pointing outside, devices and other special files; with a cap on the
// number of entries and on the bytes written.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace kelvor {

struct ExtractLimits {
    std::uint64_t max_bytes = 1024ull * 1024 * 1024;  // sum of the entries' sizes
    std::uint64_t max_entries = 100'000;
};

// Extracts the archive file into `root` (an existing folder). On a refusal the error names the entry;
// what was written before stays inside root. Every write must fully succeed: a short or failed write
// (a full disk) is an error, never a damaged file taken as extracted.
std::expected<void, std::string> extract_update_archive(const std::filesystem::path& archive,
                                                        const std::filesystem::path& root,
                                                        const ExtractLimits& limits = {});

}  // namespace kelvor
