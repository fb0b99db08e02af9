#pragma once
// The built interface as served to the web view: the packed table, path resolution, media types and the
// content security policy.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kelvor {

struct AssetEntry {
    const char* path;  // begins with "/"
    size_t offset;
    size_t size;
};

struct AssetTable {
    const AssetEntry* entries;
    size_t count;
    const unsigned char* blob;
    const char* const* script_hashes;  // 'sha256-…' sources of the pages' inline scripts
    size_t hash_count;
};

// The table packed into the desktop executable at build time.
const AssetTable& embedded_assets();

struct ResolvedAsset {
    std::string path;
    std::string_view bytes;
    std::string mime;
};

// Maps a request path ("/reglages", "/reglages/?x#y", "/_nuxt/a.js") to a file of the table; nothing for
// paths outside it or with a ".." segment.
std::optional<ResolvedAsset> resolve_asset(const AssetTable& table, std::string_view request_path);

std::string mime_type_for(std::string_view path);

// The policy sent with every page.
std::string content_security_policy(const AssetTable& table, std::string_view service_url);

}  // namespace kelvor
