/*
 * Decides whether an address may be handed to the system's handler. url_in_open_scope looks at the
 * scheme first: a few non-web schemes are accepted after a check of the raw text, and mailto also
 * has its parameters examined. Other addresses go through parse_http_url, as does the service
 * base, and the two normalised results are compared part by part, then the target's path segment
 * by segment. An address or base that does not parse is refused.
 */
#include "lib/url_scope.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>

namespace kelvor {
namespace {

struct ParsedUrl {
    std::string scheme;  // lower case
    std::string host;    // lower case
    int port = -1;       // -1: the scheme's default
    std::string path;    // from the first "/" after the authority, without query or fragment
};

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

int default_port(const std::string& scheme) { return scheme == "https" ? 443 : scheme == "http" ? 80 : -1; }

// A scheme starts with a letter and goes on with letters, digits, "+", "-" or "."; "1a:x", ":x"
// and a text without a colon give nullopt.
std::optional<std::string> scheme_of(std::string_view url) {
    size_t colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    for (size_t i = 0; i < colon; ++i) {
        unsigned char c = static_cast<unsigned char>(url[i]);
        bool ok = std::isalpha(c) || (i > 0 && (std::isdigit(c) || c == '+' || c == '-' || c == '.'));
        if (!ok) return std::nullopt;
    }
    return lower(url.substr(0, colon));
}

std::optional<ParsedUrl> parse_http_url(std::string_view url) {
    auto scheme = scheme_of(url);
    if (!scheme || (*scheme != "http" && *scheme != "https")) return std::nullopt;
    for (unsigned char c : url) {
        // Refusing spaces, control characters, backslashes and non-ASCII bytes before splitting
        // leaves one reading of where the host ends; some URL parsers take a backslash for a
        // slash.
        if (c <= 0x20 || c == '\\' || c >= 0x7f) return std::nullopt;
    }
    std::string_view rest = url.substr(scheme->size() + 1);
    if (rest.substr(0, 2) != "//") return std::nullopt;
    rest.remove_prefix(2);
    size_t end = rest.find_first_of("/?#");
    // Without "/", "?" or "#", end is npos: the authority is then the whole rest and the path
    // stays empty.
    std::string_view authority = rest.substr(0, end);
    std::string_view tail = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;

    ParsedUrl parsed;
    parsed.scheme = *scheme;
    size_t colon = authority.rfind(':');
    std::string_view host = authority.substr(0, colon);
    if (colon != std::string_view::npos) {
        std::string_view port = authority.substr(colon + 1);
        // Five digits at most keep value at 99999 or below, so the int cannot overflow before the
        // range check.
        if (port.empty() || port.size() > 5) return std::nullopt;
        int value = 0;
        for (char c : port) {
            if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
            value = value * 10 + (c - '0');
        }
        if (value == 0 || value > 65535) return std::nullopt;
        parsed.port = value;
    }
    if (host.empty()) return std::nullopt;
    for (unsigned char c : host) {
        // Brackets are not accepted, so an IPv6 literal is refused.
        if (!(std::isalnum(c) || c == '-' || c == '.')) return std::nullopt;
    }
    parsed.host = lower(host);
    // An explicit default port is folded into -1, so https with ":443" and https without a port
    // compare equal.
    if (parsed.port == default_port(parsed.scheme)) parsed.port = -1;
    size_t path_end = tail.find_first_of("?#");
    parsed.path = std::string(tail.substr(0, path_end));
    return parsed;
}

// Decodes %XX escapes (a malformed escape stays as it is).
std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text: "%2e" gives ".", while "%2" and "%zz" are copied
        // through character by character.
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// A mail address with only the parameters a mail program fills in a new message with: no
// attachments, no other headers.
bool mailto_is_plain(std::string_view url) {
    size_t query = url.find('?');
    if (query == std::string_view::npos) return true;
    std::string_view params = url.substr(query + 1);
    // start may equal params.size(), which covers an empty last parameter; end + 1 then passes the
    // size and ends the loop.
    for (size_t start = 0; start <= params.size();) {
        size_t end = params.find('&', start);
        if (end == std::string_view::npos) end = params.size();
        std::string_view param = params.substr(start, end - start);
        // Decoding and lowering come before the comparison, so "%53ubject" counts as "subject". A
        // parameter without "=" is all name.
        std::string name = lower(percent_decode(param.substr(0, param.find('='))));
        if (!param.empty() && name != "subject" && name != "body" && name != "cc" && name != "bcc") return false;
        start = end + 1;
    }
    return true;
}

}  // namespace

bool url_in_open_scope(std::string_view url, std::string_view service_base) {
    auto scheme = scheme_of(url);
    if (!scheme) return false;
    if (*scheme == "mailto" || *scheme == "x-apple.systempreferences" || *scheme == "ms-settings" ||
        *scheme == "app-settings") {
        // Only the scheme is fixed for these; the text must still be a single plain line.
        bool plain = std::none_of(url.begin(), url.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
        return plain && (*scheme != "mailto" || mailto_is_plain(url));
    }
    auto target = parse_http_url(url);
    auto base = parse_http_url(service_base);
    if (!target || !base) return false;
    if (target->scheme != base->scheme || target->host != base->host || target->port != base->port) return false;
    // The prefix ends in exactly one slash: a base path of "/app" or "/app/" gives "/app/", which
    // admits "/app/x" but neither "/application" nor "/app" itself.
    std::string prefix = base->path;
    while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
    prefix += '/';
    if (target->path.rfind(prefix, 0) != 0) return false;
    // No dot segments that could climb out of the base path.
    std::string_view path = target->path;
    for (size_t start = 0; start <= path.size();) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        // Segments are tested in decoded form: "%2e%2e" would otherwise pass for an ordinary name,
        // and "a%2f..%2fb" would hide separators inside one segment.
        std::string segment = percent_decode(path.substr(start, end - start));
        if (segment == ".." || segment == "." || segment.find('/') != std::string::npos ||
            segment.find('\\') != std::string::npos)
            return false;
        start = end + 1;
    }
    return true;
}

}  // namespace kelvor
