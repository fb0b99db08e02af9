/*
 * Turns a request path into bytes of the packed table and builds the policy text naming the
 * sources a page may load. resolve_asset cuts the query, decodes the path once, checks its shape,
 * then tries up to two names in the table and labels the match by its extension. Nothing is kept
 * between calls: the table is passed in, and the bytes handed back are a view into its blob, which
 * must outlive them.
 */
#include "lib/assets.h"

#include <algorithm>
#include <array>
#include <utility>

namespace kelvor {
namespace {

bool ends_with(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

const AssetEntry* find_entry(const AssetTable& table, std::string_view path) {
    // Exact, case-sensitive comparison in table order; if two entries share a path, the first one
    // wins.
    for (size_t i = 0; i < table.count; ++i) {
        if (path == table.entries[i].path) return &table.entries[i];
    }
    return nullptr;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::string> percent_decode(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') { out += text[i]; continue; }
        // Both digits must be present: in "/a%2" the sign is at index 2 and the size is 4, so 2 +
        // 2 >= 4 refuses it, while "/a%20" has size 5 and passes.
        if (i + 2 >= text.size()) return std::nullopt;
        int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        char c = static_cast<char>(hi * 16 + lo);
        // Table paths are C strings and end at their first NUL, so a name holding one could not
        // match.
        if (c == '\0') return std::nullopt;
        out += c;
        i += 2;
    }
    return out;
}

}  // namespace

std::string mime_type_for(std::string_view path) {
    static const std::array<std::pair<std::string_view, std::string_view>, 18> types{{
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".webp", "image/webp"},
        {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".ttf", "font/ttf"},
        {".wasm", "application/wasm"},
        {".txt", "text/plain; charset=utf-8"},
        {".webmanifest", "application/manifest+json"},
        {".gz", "application/octet-stream"},
    }};
    // The dot is part of each extension, so ".js" does not match "a.mjs" and the order of the rows
    // is free.
    for (const auto& [ext, type] : types) {
        if (ends_with(path, ext)) return std::string(type);
    }
    return "application/octet-stream";
}

std::optional<ResolvedAsset> resolve_asset(const AssetTable& table, std::string_view request_path) {
    // Cut before decoding, so an encoded "?" stays in the name: "/a%3Fb?x" looks up "/a?b".
    std::string_view raw = request_path.substr(0, request_path.find_first_of("?#"));
    auto decoded = percent_decode(raw);
    if (!decoded || decoded->empty() || (*decoded)[0] != '/') return std::nullopt;
    std::string path = *decoded;

    // Any ".." segment is refused outright, as are backslashes.
    if (path.find('\\') != std::string::npos) return std::nullopt;
    // Works on decoded text, so "/%2e%2e/a" is refused as well. Segments are compared whole, which
    // lets "/a..b" through.
    for (size_t start = 1; start <= path.size();) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (path.compare(start, end - start, "..") == 0) return std::nullopt;
        start = end + 1;
    }

    std::array<std::string, 2> candidates;
    if (path.back() == '/') {
        candidates = {path + "index.html", ""};
    } else {
        // The exact name is tried first, then the folder's page: "/reglages" falls back to
        // "/reglages/index.html".
        candidates = {path, path + "/index.html"};
    }
    for (const auto& candidate : candidates) {
        if (candidate.empty()) continue;
        if (const AssetEntry* entry = find_entry(table, candidate)) {
            std::string_view bytes(reinterpret_cast<const char*>(table.blob) + entry->offset, entry->size);
            // The media type follows the name that matched, not the request, so "/reglages" is
            // labelled as HTML.
            return ResolvedAsset{candidate, bytes, mime_type_for(candidate)};
        }
    }
    return std::nullopt;
}

std::string content_security_policy(const AssetTable& table, std::string_view service_url) {
    std::string scripts = "'self' 'wasm-unsafe-eval'";
    for (size_t i = 0; i < table.hash_count; ++i) {
        if (table.script_hashes[i][0] != '\0') {
            scripts += ' ';
            scripts += table.script_hashes[i];
        }
    }
    std::string service(service_url);
    while (!service.empty() && service.back() == '/') service.pop_back();
    return "default-src 'self'; "
           "img-src 'self' data: blob:; "
           "frame-src 'self' blob: data:; "
           "object-src 'self' blob: data:; "
           "media-src 'self' blob: data: mediastream:; "
           "style-src 'self' 'unsafe-inline'; "
           "font-src 'self' data:; "
           "script-src " + scripts + "; "
           "connect-src 'self' " + service + " blob: data:";
}

}  // namespace kelvor
