#include "lib/json.h"

#include <utility>
#include <vector>

namespace kelvor {

std::size_t json_nesting_depth(std::string_view text, std::size_t stop_at) {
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
        if (refuse_duplicates_ && object.contains(k)) {
            duplicate_ = k;
            has_duplicate_ = true;
            return false;
        }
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
        message_ = ex.what();
        return false;
    }

    Json root;
    std::string duplicate_;
    bool has_duplicate_ = false;
    std::string message_;

private:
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
        Json& slot = parent[key_];
        slot = std::move(value);
        return &slot;
    }
    bool put(Json value) {
        place(std::move(value));
        return true;
    }
    bool open(Json container) {
        stack_.push_back(place(std::move(container)));
        return true;
    }

    bool refuse_duplicates_;
    std::vector<Json*> stack_;
    std::string key_;
};

}  // namespace

std::expected<Json, JsonError> read_json(std::string_view text, const JsonLimits& limits) {
    if (text.size() > limits.max_bytes) return std::unexpected(JsonError{JsonFault::too_large, {}});
    if (json_nesting_depth(text, limits.max_depth) > limits.max_depth)
        return std::unexpected(JsonError{JsonFault::too_deep, {}});
    StrictBuilder builder(limits.refuse_duplicate_keys);
    bool ok = false;
    try {
        ok = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json, true);
    } catch (const std::exception& ex) {
        return std::unexpected(JsonError{JsonFault::unreadable, ex.what()});
    }
    if (!ok) {
        if (builder.has_duplicate_) return std::unexpected(JsonError{JsonFault::duplicate_key, builder.duplicate_});
        return std::unexpected(JsonError{JsonFault::unreadable, builder.message_});
    }
    return std::move(builder.root);
}

}  // namespace kelvor
