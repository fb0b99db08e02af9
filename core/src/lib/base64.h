#pragma once
// Base64 (standard alphabet, "=" padding) and data URLs, the text forms in which photos, documents,
// backups and keys travel. Encoding always pads and never breaks lines; decoding is strict.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelvor {

using Bytes = std::vector<unsigned char>;

std::string base64_encode(std::span<const unsigned char> bytes);
std::string base64_encode(std::string_view bytes);

// Strict decoding: only the standard alphabet; the length, padding included, a multiple of four; one
// or two "=" only at the very end; the unused bits before the padding zero; no white space. An empty
// text gives zero bytes; anything else that breaks a rule gives nullopt.
std::optional<Bytes> base64_decode(std::string_view text);

// A data URL "data:<media type>;base64,<payload>" split at its first comma.
struct DataUrlParts {
    // The media type, when the head begins with "data:" and ends with ";base64" (at least 12
    // characters, so the two do not overlap); may be empty. nullopt when the head has another shape.
    std::optional<std::string> media_type;
    std::string_view payload;  // everything after the first comma
};

// nullopt when the text holds no comma.
std::optional<DataUrlParts> split_data_url(std::string_view text);

// A data URL fully read: the media type (nullopt when the head gives none) and the decoded bytes.
struct DataUrl {
    std::optional<std::string> media_type;
    Bytes bytes;
};

// nullopt when the text holds no comma or the payload is not strict Base64.
std::optional<DataUrl> read_data_url(std::string_view text);

// "data:{media type};base64,{Base64 of the bytes}".
std::string write_data_url(std::string_view media_type, std::span<const unsigned char> bytes);

}  // namespace kelvor
