/*
 * Writes and reads JSON text with as little copying as possible. For writing, text that is already
 * JSON travels inside a Json value as tagged binary and is inserted verbatim, while other values
 * are dumped compactly with broken UTF-8 replaced. For reading, read_json checks the size, tries
 * QuickReader, and only when that gives up measures the depth and runs the library's parser into
 * StrictBuilder. QuickReader never reports an error itself, so the faults a caller sees come from
 * read_json's own checks or from the full reading.
 */
#include "lib/json.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

namespace kelvor {

namespace {
// The binary subtype that marks a raw JSON text ('J').
constexpr std::uint64_t RAW_JSON_SUBTYPE = 0x4a;

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        std::size_t n = 0;
        // Bounds for the second byte only; some lead bytes narrow them. After 0xe0 it must be at
        // least 0xa0, so the overlong e0 80 80 is refused, and after 0xed at most 0x9f, which
        // shuts out surrogates.
        unsigned char lo = 0x80, hi = 0xbf;
        if (c >= 0xc2 && c <= 0xdf) n = 1;
        else if (c == 0xe0) n = 2, lo = 0xa0;
        else if (c == 0xed) n = 2, hi = 0x9f;
        else if (c >= 0xe1 && c <= 0xef) n = 2;
        else if (c == 0xf0) n = 3, lo = 0x90;
        else if (c >= 0xf1 && c <= 0xf3) n = 3;
        else if (c == 0xf4) n = 3, hi = 0x8f;
        else return false;
        // The lead byte and its n followers must all fit, which is checked before p[1] is read.
        if (static_cast<std::size_t>(end - p) <= n) return false;
        if (p[1] < lo || p[1] > hi) return false;
        for (std::size_t k = 2; k <= n; ++k) {
            if (p[k] < 0x80 || p[k] > 0xbf) return false;
        }
        p += n + 1;
    }
    return true;
}
}  // namespace

Json raw_json(std::string_view text) {
    // The text is copied but not checked here; malformed JSON would go into the output as it is.
    return Json::binary(std::vector<std::uint8_t>(text.begin(), text.end()), RAW_JSON_SUBTYPE);
}

bool is_raw_json(const Json& value) {
    return value.is_binary() && value.get_binary().has_subtype() && value.get_binary().subtype() == RAW_JSON_SUBTYPE;
}

std::string_view raw_json_text(const Json& value) {
    if (!is_raw_json(value)) return {};
    const auto& bytes = value.get_binary();
    // Points into the value's own bytes, so the value must outlive the view and stay unchanged.
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

Json expand_raw_json(Json value) {
    if (!is_raw_json(value)) return value;
    // Throws if the carried text is not valid JSON. Only the value itself is expanded, not raw
    // texts nested inside it.
    return Json::parse(raw_json_text(value));
}

void append_text(std::string& out, const Json& value) {
    // Tested at the top level only: a raw value nested in an object or array goes to dump, which
    // writes it as binary data.
    if (is_raw_json(value)) out.append(raw_json_text(value));
    else out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void append_json_string(std::string& out, std::string_view text) {
    // Checking the whole text first lets the loop below copy bytes of 0x80 and above unchanged.
    if (!valid_utf8(text)) {
        // The replacement of broken sequences is the library's own; leave it to it.
        out += Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
        return;
    }
    static constexpr char HEX[] = "0123456789abcdef";
    out += '"';
    std::size_t plain = 0;  // start of the run not yet copied
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        // Copies the run before this character in one piece; the next run begins just after it.
        out.append(text.substr(plain, i - plain));
        plain = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                out += "\\u00";
                out += HEX[c >> 4];
                out += HEX[c & 0xf];
        }
    }
    out.append(text.substr(plain));
    out += '"';
}

std::string object_text_with(const Json& head, std::string_view key, const Json& value) {
    // Declared outside the condition because text may be a view into it until the end.
    std::string dumped;
    if (!is_raw_json(value)) dumped = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    std::string_view text = is_raw_json(value) ? raw_json_text(value) : std::string_view(dumped);
    // head must be an object, since its last character is removed below as the closing brace. A
    // key it already holds is not detected and would appear twice.
    std::string out = to_text(head);
    // Sized once: a large value (a whole snapshot) is copied a single time, into a buffer of its size.
    out.reserve(out.size() + 2 * key.size() + text.size() + 8);
    out.pop_back();  // the closing brace
    // An empty head leaves just "{", which takes no comma: {} with "b" and 2 gives {"b":2}, while
    // {"a":1} gives {"a":1,"b":2}.
    if (out.size() > 1) out += ',';
    append_json_string(out, key);
    out += ':';
    out.append(text);
    out += '}';
    return out;
}

std::size_t json_nesting_depth(std::string_view text, std::size_t stop_at) {
    // Counts brackets without judging the syntax: [["]"]] gives 2, because the bracket inside the
    // string is skipped. A closing bracket with nothing open is ignored, so depth cannot wrap
    // below zero.
    std::size_t depth = 0, deepest = 0;
    bool in_string = false, escaped = false;
    for (char c : text) {
        if (in_string) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > deepest) {
                deepest = depth;
                // Stops at the first level past the limit, so the result is then stop_at + 1 and
                // not the true depth.
                if (deepest > stop_at) return deepest;
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

namespace {

// Builds the value from parser events; refuses a key repeated within one object when asked.
class StrictBuilder final : public nlohmann::json_sax<Json> {
public:
    explicit StrictBuilder(bool refuse_duplicates) : refuse_duplicates_(refuse_duplicates) {}

    bool null() override { return put(Json(nullptr)); }
    bool boolean(bool v) override { return put(Json(v)); }
    bool number_integer(number_integer_t v) override { return put(Json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
    bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
    bool string(string_t& v) override { return put(Json(std::move(v))); }
    bool binary(binary_t&) override { return false; }

    bool start_object(std::size_t) override { return open(Json::object()); }
    bool key(string_t& k) override {
        Json& object = *stack_.back();
        // Checked against this object's own members, so the same key may recur in a nested or
        // neighbouring object.
        if (refuse_duplicates_ && object.contains(k)) {
            duplicate_ = k;
            // A separate flag, because the repeated key may itself be the empty string.
            has_duplicate_ = true;
            return false;
        }
        // One pending key is enough: place uses it as soon as the value starts, before a nested
        // object can overwrite it.
        key_ = std::move(k);
        return true;
    }
    bool end_object() override {
        stack_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override { return open(Json::array()); }
    bool end_array() override {
        stack_.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
        // Returning false stops the parser without an exception; the message is kept for
        // read_json.
        message_ = ex.what();
        return false;
    }

    Json root;
    std::string duplicate_;
    bool has_duplicate_ = false;
    std::string message_;

private:
    // Puts a finished or just opened value where it belongs and returns its address in the tree.
    // An array or object grows only while it is the innermost open one, so the addresses of open
    // containers on stack_ are not moved by a reallocation.
    Json* place(Json value) {
        if (stack_.empty()) {
            root = std::move(value);
            return &root;
        }
        Json& parent = *stack_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        // Where duplicates are allowed, a repeated key finds the existing slot and the last value
        // wins.
        Json& slot = parent[key_];
        slot = std::move(value);
        return &slot;
    }
    bool put(Json value) {
        place(std::move(value));
        return true;
    }
    bool open(Json container) {
        // The container is attached to its parent while still empty and filled through this
        // pointer until its end event pops it.
        stack_.push_back(place(std::move(container)));
        return true;
    }

    bool refuse_duplicates_;
    std::vector<Json*> stack_;
    std::string key_;
};

}  // namespace

namespace {

// A quick reader for the common shape of a well-formed text: it builds the same value the library's
// parser builds, or gives up (nullopt) at anything it does not handle itself — a fault, a duplicate key,
// a \u escape, an unusual number — and leaves that text to the full reading below, which then decides
// and words the answer. Large texts (backups, member files) are mostly long plain strings, which it
// copies in one piece instead of character by character.
class QuickReader {
public:
    QuickReader(std::string_view text, std::size_t max_depth)
        : p_(text.data()), end_(text.data() + text.size()), max_depth_(max_depth) {}

    std::optional<Json> read() {
        Json value;
        skip_space();
        if (!value_at(value, 0)) return std::nullopt;
        skip_space();
        // Text left after the value is a reason to give up, so "1 2" goes to the full reading.
        if (p_ != end_) return std::nullopt;
        return value;
    }

private:
    void skip_space() {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
    }
    bool literal(std::string_view word) {
        if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return false;
        p_ += word.size();
        return true;
    }

    bool value_at(Json& out, std::size_t depth) {
        if (p_ >= end_) return false;
        switch (*p_) {
            // The outermost container has depth 1, as in json_nesting_depth; with a limit of 2,
            // [[1]] is read here and [[[1]]] is not.
            case '{': return object_at(out, depth + 1);
            case '[': return array_at(out, depth + 1);
            case '"': {
                std::string text;
                if (!string_at(text)) return false;
                out = Json(std::move(text));
                return true;
            }
            // The comma expression assigns and then yields true, so out changes only if the whole
            // word matched.
            case 't': return literal("true") && (out = Json(true), true);
            case 'f': return literal("false") && (out = Json(false), true);
            case 'n': return literal("null") && (out = Json(nullptr), true);
            default: return number_at(out);
        }
    }

    bool object_at(Json& out, std::size_t depth) {
        if (depth > max_depth_) return false;
        ++p_;
        out = Json::object();
        // A reference to the storage inside out, valid because out is not reassigned while its
        // members are read.
        auto& members = out.get_ref<Json::object_t&>();
        skip_space();
        if (p_ < end_ && *p_ == '}') return ++p_, true;
        while (true) {
            skip_space();
            std::string key;
            // A quote is required after a comma too, so {"a":1,} is given up.
            if (p_ >= end_ || *p_ != '"' || !string_at(key)) return false;
            skip_space();
            if (p_ >= end_ || *p_ != ':') return false;
            ++p_;
            skip_space();
            auto [slot, added] = members.emplace(std::move(key), Json());
            if (!added) return false;  // a repeated key: the full reading decides
            // The value is built directly in its slot, which avoids moving large subtrees
            // afterwards.
            if (!value_at(slot->second, depth)) return false;
            skip_space();
            if (p_ >= end_) return false;
            if (*p_ == ',') {
                ++p_;
                continue;
            }
            if (*p_ == '}') return ++p_, true;
            return false;
        }
    }

    bool array_at(Json& out, std::size_t depth) {
        if (depth > max_depth_) return false;
        ++p_;
        out = Json::array();
        auto& elements = out.get_ref<Json::array_t&>();
        skip_space();
        if (p_ < end_ && *p_ == ']') return ++p_, true;
        while (true) {
            skip_space();
            // The element is added first and filled in place. The reference holds because this
            // array does not grow again until the nested value is complete.
            elements.emplace_back();
            // In [1,] the closing bracket arrives here as a value, number_at finds no digit, and
            // the text is given up.
            if (!value_at(elements.back(), depth)) return false;
            skip_space();
            if (p_ >= end_) return false;
            if (*p_ == ',') {
                ++p_;
                continue;
            }
            if (*p_ == ']') return ++p_, true;
            return false;
        }
    }

    // At the opening quote; plain runs are checked as UTF-8 and copied whole, the short escapes decoded.
    bool string_at(std::string& out) {
        ++p_;
        while (true) {
            const char* run = p_;
            unsigned char seen = 0;  // the bits of every byte of the run: 0x80 marks a non-ASCII one
            while (p_ < end_) {
                auto c = static_cast<unsigned char>(*p_);
                if (c == '"' || c == '\\' || c < 0x20) break;
                // ORing the bytes lets a pure ASCII run skip the UTF-8 check. A run breaks only at
                // ASCII bytes, so a valid multi-byte character is not split.
                seen |= c;
                ++p_;
            }
            if (p_ >= end_) return false;
            std::string_view plain(run, static_cast<std::size_t>(p_ - run));
            if ((seen & 0x80) && !valid_utf8(plain)) return false;
            out.append(plain);
            if (*p_ == '"') return ++p_, true;
            if (*p_ != '\\' || end_ - p_ < 2) return false;  // a control character, or a cut escape
            switch (p_[1]) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                default: return false;
            }
            p_ += 2;
        }
    }

    // Whole numbers of up to 18 digits (a negative one as a signed integer, any other as unsigned, as
    // the library does); a fraction or an exponent read as the nearest double, which is what strtod gives.
    bool number_at(Json& out) {
        const char* start = p_;
        bool negative = p_ < end_ && *p_ == '-';
        if (negative) ++p_;
        const char* digits = p_;
        while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
        std::size_t count = static_cast<std::size_t>(p_ - digits);
        // Refuses a lone "-" and leading zeros such as "01", but lets "0" and "0.5" through.
        if (count == 0 || (count > 1 && *digits == '0')) return false;
        bool fraction = p_ < end_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E');
        if (!fraction) {
            // The limit keeps the value below 10^18, so neither the sum nor its negation can
            // overflow 64 bits; longer numbers are left to the library.
            if (count > 18) return false;
            std::uint64_t value = 0;
            for (const char* d = digits; d < p_; ++d) value = value * 10 + static_cast<std::uint64_t>(*d - '0');
            if (negative) out = Json(-static_cast<std::int64_t>(value));
            else out = Json(value);
            return true;
        }
        if (*p_ == '.') {
            ++p_;
            const char* decimals = p_;
            while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
            // A digit must follow the point, so "1." is not taken.
            if (p_ == decimals) return false;
        }
        if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
            ++p_;
            if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            const char* exponent = p_;
            while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
            if (p_ == exponent) return false;
        }
        double value = 0;
        // Reads from the sign onward and ignores the locale, so the decimal point is "."
        // everywhere.
        auto [stop, error] = std::from_chars(start, p_, value);
        // A number out of range for a double, such as 1e999, also falls to the full reading.
        if (error != std::errc() || stop != p_ || !std::isfinite(value)) return false;
        out = Json(value);
        return true;
    }

    const char* p_;
    const char* end_;
    std::size_t max_depth_;
};

}  // namespace

std::expected<Json, JsonError> read_json(std::string_view text, const JsonLimits& limits) {
    // Comes first, so an oversized text costs no reading at all.
    if (text.size() > limits.max_bytes) return std::unexpected(JsonError{JsonFault::too_large, {}});
    // A repeated key makes this give up whatever the limits say, so accepting it here cannot
    // bypass refuse_duplicate_keys.
    if (auto quick = QuickReader(text, limits.max_depth).read()) return std::move(*quick);
    // Measured before parsing, so a text that is both too deep and malformed can be reported as
    // too deep.
    if (json_nesting_depth(text, limits.max_depth) > limits.max_depth)
        return std::unexpected(JsonError{JsonFault::too_deep, {}});
    StrictBuilder builder(limits.refuse_duplicate_keys);
    bool ok = false;
    try {
        // The last argument demands that the whole text be used up, so trailing characters are an
        // error.
        ok = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json, true);
    } catch (const std::exception& ex) {
        return std::unexpected(JsonError{JsonFault::unreadable, ex.what()});
    }
    if (!ok) {
        // A refused key stops the parser without a parse_error event and leaves message_ empty, so
        // the flag is looked at first.
        if (builder.has_duplicate_) return std::unexpected(JsonError{JsonFault::duplicate_key, builder.duplicate_});
        return std::unexpected(JsonError{JsonFault::unreadable, builder.message_});
    }
    return std::move(builder.root);
}

}  // namespace kelvor
