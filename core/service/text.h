#pragma once
// Small text helpers of the service: HTML escaping, UTF-8 checks, hashes, HTTP dates, log masking.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvor::service {

// &, <, >, " and ' as character references: safe in element text and in quoted attribute values.
std::string html_escape(std::string_view text);

// Well-formed UTF-8 without overlong forms, surrogates or code points past U+10FFFF.
bool is_valid_utf8(std::string_view text);

// Count of code points of a valid UTF-8 text.
std::size_t utf8_length(std::string_view text);

// SHA-256 of the bytes, 32 raw bytes, or 64 lower-case hexadecimal characters.
std::string sha256_bytes(std::string_view data);
std::string sha256_hex(std::string_view data);

// Two texts of the same length compared in time that does not depend on where they differ.
bool constant_time_equal(std::string_view a, std::string_view b);

// Exactly 32 lower-case hexadecimal characters.
bool is_feed_token(std::string_view text);

// "Sun, 06 Nov 1994 08:49:37 GMT" from seconds since 1970, and back (nullopt when unreadable).
std::string http_date(std::int64_t unix_seconds);
std::optional<std::int64_t> parse_http_date(std::string_view text);

// Leading and trailing spaces, tabs and line breaks removed.
std::string trim(std::string_view text);

std::string lower(std::string_view text);

// A path for the log: every run of 16 or more hexadecimal characters (feed tokens, keys) is cut to
// its first 6 characters and "…", and the query string is dropped.
std::string mask_for_log(std::string_view path);

}  // namespace kelvor::service
