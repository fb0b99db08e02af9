/*
 * Decodes the body of a feedback form, turns it into a checked Review, and limits how often one
 * address may send. read_review is the main path: parse_form splits and decodes the body into a
 * map, then each field is taken trimmed from that map and tested in turn, the first failure ending
 * the work with its reason. The helpers in the unnamed namespace hold the tests on single texts
 * and keep no state. RateLimiter stands apart from the parsing; its mutex guards a map from
 * address to the times of its recent events.
 */
#include "reviews.h"

#include <algorithm>
#include <cctype>

#include "text.h"

namespace kelvor::service {
namespace {

// The value 0 to 15 of a hex digit in either case, or -1 for another character, which
// decode_component turns into "bad escape".
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::expected<std::string, std::string> decode_component(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%') {
            // Both digits must lie inside the text: "%4" at the end is refused here, before text[i
            // + 2] would read past the view.
            if (i + 2 >= text.size()) return std::unexpected(std::string("bad escape"));
            int high = hex_value(text[i + 1]);
            int low = hex_value(text[i + 2]);
            if (high < 0 || low < 0) return std::unexpected(std::string("bad escape"));
            // "%4F" gives 4 * 16 + 15 = 79, the byte "O"; the extra step of 2 then jumps over the
            // digits.
            out += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            out += c;
        }
    }
    // Checked on the decoded bytes as a whole, since one character may come from several escapes,
    // as in "%C3%A9".
    if (!is_valid_utf8(out)) return std::unexpected(std::string("invalid UTF-8"));
    return out;
}

// An empty text passes, so the fields checked with this may be left out of the form.
bool plain_short(std::string_view text, std::size_t max) {
    return text.size() <= max && std::all_of(text.begin(), text.end(), [](char c) {
               return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_' || c == '+';
           });
}

// Looks for ASCII control bytes only; the bytes of multi-byte UTF-8 characters are 0x80 or more
// and pass.
bool has_control(std::string_view text, bool allow_line_breaks) {
    return std::any_of(text.begin(), text.end(), [&](char c) {
        unsigned char u = static_cast<unsigned char>(c);
        if (allow_line_breaks && (c == '\n' || c == '\r' || c == '\t')) return false;
        return u < 0x20 || u == 0x7F;
    });
}

// local@domain.tld: one "@", a non-empty local part, a domain with a dot, no spaces or controls.
bool looks_like_email(std::string_view email) {
    auto at = email.find('@');
    if (at == std::string_view::npos || at == 0 || email.find('@', at + 1) != std::string_view::npos) return false;
    std::string_view domain = email.substr(at + 1);
    auto dot = domain.find('.');
    if (dot == std::string_view::npos || dot == 0 || domain.back() == '.') return false;
    return std::none_of(email.begin(), email.end(), [](char c) {
        return std::isspace(static_cast<unsigned char>(c)) || static_cast<unsigned char>(c) < 0x20 || c == '<' ||
               c == '>' || c == '"' || c == ',' || c == ';';
    });
}

}  // namespace

std::expected<std::map<std::string, std::string>, std::string> parse_form(std::string_view body) {
    std::map<std::string, std::string> fields;
    std::size_t start = 0;
    while (start <= body.size()) {
        std::size_t end = body.find('&', start);
        std::string_view pair = body.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // Empty pairs are skipped, so "a=1&&b=2" and a trailing "&" are accepted, and an empty
        // body gives an empty map.
        if (!pair.empty()) {
            // The pair is cut at its first "=": "a=b=c" gives the value "b=c", and "a" alone gives
            // an empty value.
            std::size_t equals = pair.find('=');
            auto name = decode_component(pair.substr(0, equals));
            auto value = decode_component(equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1));
            if (!name) return std::unexpected(name.error());
            if (!value) return std::unexpected(value.error() + " in " + *name);
            // Compared after decoding, so "a=1&%61=2" counts as the same field twice.
            if (fields.contains(*name)) return std::unexpected(*name + " given twice");
            fields.emplace(std::move(*name), std::move(*value));
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return fields;
}

std::expected<Review, std::string> read_review(std::string_view body, std::string_view app, std::int64_t now) {
    auto form = parse_form(body);
    if (!form) return std::unexpected(form.error());
    // A missing field reads as an empty text; whether that is acceptable is left to the test that
    // follows for each field.
    auto field = [&](const char* name) {
        auto found = form->find(name);
        return found == form->end() ? std::string() : trim(found->second);
    };
    Review review;
    review.received_at = now;
    review.app = field("app");
    if (review.app != app) return std::unexpected(std::string("unknown app"));
    review.kind = field("kind");
    if (review.kind != "review" && review.kind != "suggestion") return std::unexpected(std::string("bad kind"));
    std::string rating = field("rating");
    // One digit exactly: "05" and "4.5" are refused by their length.
    if (rating.size() != 1 || rating[0] < '1' || rating[0] > '5') return std::unexpected(std::string("bad rating"));
    review.rating = rating[0] - '0';
    review.comment = field("comment");
    if (utf8_length(review.comment) > 1000 || has_control(review.comment, true)) {
        return std::unexpected(std::string("bad comment"));
    }
    // A review may come with a rating alone, but a suggestion needs at least 3 characters after
    // trimming.
    if (review.kind == "suggestion" && utf8_length(review.comment) < 3) return std::unexpected(std::string("bad comment"));
    std::string publish = field("publish");
    if (publish != "true" && publish != "false") return std::unexpected(std::string("bad publish"));
    // A suggestion is never marked for publishing, even when the form says "true".
    review.publish = publish == "true" && review.kind == "review";
    review.name = field("name");
    if (utf8_length(review.name) > 80 || has_control(review.name, false)) return std::unexpected(std::string("bad name"));
    review.email = field("email");
    // The limit counts bytes here, where the comment and the name are measured in characters. An
    // empty e-mail is accepted.
    if (review.email.size() > 255 || (!review.email.empty() && !looks_like_email(review.email))) {
        return std::unexpected(std::string("bad email"));
    }
    review.locale = field("locale");
    review.platform = field("platform");
    review.version = field("version");
    review.device_id = field("deviceId");
    if (!plain_short(review.locale, 16)) return std::unexpected(std::string("bad locale"));
    if (!plain_short(review.platform, 32)) return std::unexpected(std::string("bad platform"));
    if (!plain_short(review.version, 32)) return std::unexpected(std::string("bad version"));
    if (!plain_short(review.device_id, 128)) return std::unexpected(std::string("bad deviceId"));
    return review;
}

bool RateLimiter::allow(const std::string& address, std::int64_t now) {
    std::lock_guard lock(mutex_);
    if (seen_.size() >= max_addresses_ && !seen_.contains(address)) {
        // Forget addresses whose events have all aged out; when none has, forget everything rather than
        // grow without end.
        std::erase_if(seen_, [&](const auto& entry) { return entry.second.empty() || entry.second.back() <= now - window_; });
        if (seen_.size() >= max_addresses_) seen_.clear();
    }
    auto& times = seen_[address];
    while (!times.empty() && times.front() <= now - window_) times.pop_front();
    // A refused event is not recorded, so repeated attempts do not lengthen the wait. With a
    // window of 3600, an event at 1000 stops counting when now reaches 4600. Times are dropped
    // from the front only, which relies on now not going backwards.
    if (times.size() >= limit_) return false;
    times.push_back(now);
    return true;
}

}  // namespace kelvor::service
