// Reading a member file straight from the parser's events into the records: no document is built
// (except for the themes, which travel as opaque values), listed keys given twice, wrong types and
// missing required keys end the reading at once, unknown keys are skipped at every level.
#include <cstdint>
#include <iterator>
#include <limits>
#include <string_view>

#include "household/member_file.h"

namespace kelvor {
namespace {

// Deeper files are unreadable.
constexpr size_t MAX_DEPTH = 128;

// The kind of container a frame stands for, which decides what may come inside it. A checklist
// step has two forms, object and array. Build covers every object or array inside the themes, Skip
// everything below an unknown key.
enum class Ctx { Root, Deadlines, Item, Reminders, Checklist, StepObject, StepArray, Tombs, Tomb, Themes, Build, Skip };

// One open object or array. Bit n of seen is set once the key at index n of its table has been
// read. The field is the index of the latest key, with -1 for no key yet as well as for an unknown
// one. The count serves the array form of a step.
struct Frame {
    Ctx ctx;
    uint32_t seen = 0;
    int field = -1;
    int count = 0;
};

constexpr std::string_view ROOT_KEYS[] = {"app",        "version",   "device",     "deviceName",
                                          "exportedAt", "deadlines", "tombstones", "themes"};
// Each enumerator is both the index of its key in ROOT_KEYS and its bit number in Frame::seen, so
// the two orders must stay the same.
enum RootField { APP, VERSION, DEVICE, DEVICE_NAME, EXPORTED_AT, DEADLINES, TOMBSTONES, THEMES };
// Bits 0 to 6, that is every root key except the themes at bit 7: a file without "themes" is still
// read and brings an empty list.
constexpr uint32_t ROOT_REQUIRED = 0x7F;

constexpr std::string_view ITEM_KEYS[] = {"uid",         "kind",      "title",     "category",
                                          "dueDate",     "dueTime",   "startDate", "recurrenceMonths",
                                          "reminders",   "hint",      "notes",     "amount",
                                          "status",      "completedAt", "checklist", "updatedAt",
                                          "endDate",     "theme",     "repeatWeeks"};
// Same order as ITEM_KEYS, since these values index the table and number the bits of seen. With 19
// keys they fit the 32 bits of the mask.
enum ItemField {
    UID, KIND, TITLE, CATEGORY, DUE_DATE, DUE_TIME, START_DATE, RECURRENCE, REMINDERS, HINT, NOTES, AMOUNT, STATUS,
    COMPLETED_AT, CHECKLIST, UPDATED_AT, END_DATE, THEME, REPEAT_WEEKS
};
// Catches a key or enumerator added on one side only (19 keys, REPEAT_WEEKS is 18). Two entries
// swapped in one list would still compile.
static_assert(std::size(ITEM_KEYS) == REPEAT_WEEKS + 1);
// The columns that Item holds as optional may be missing, and so may the checklist, which then
// stays empty.
constexpr uint32_t ITEM_REQUIRED = (1u << UID) | (1u << KIND) | (1u << TITLE) | (1u << CATEGORY) | (1u << DUE_DATE) |
                                   (1u << REMINDERS) | (1u << STATUS) | (1u << UPDATED_AT);

constexpr std::string_view TOMB_KEYS[] = {"uid", "deletedAt"};
constexpr std::string_view STEP_KEYS[] = {"text", "done"};

// Files written by this application list the keys in table order, so the key after the previous one
// is tried first. Lengths are compared first, so most keys are told apart without reading their bytes.
template <size_t N>
int field_of(const std::string_view (&keys)[N], std::string_view name, int previous) {
    // With previous at -1, at the start of an object or after an unknown key, the first guess is
    // entry 0. A wrong guess costs one comparison before the full scan, so key order affects speed
    // and not the result.
    const size_t next = static_cast<size_t>(previous + 1);
    if (previous >= -1 && next < N && name == keys[next]) return static_cast<int>(next);
    for (size_t i = 0; i < N; ++i) {
        if (name == keys[i]) return static_cast<int>(i);
    }
    return -1;
}

// A JSON scalar as the parser reports it.
struct Scalar {
    // The parser reports an integer without a minus sign as Uint and a negative one as Int, so a
    // signed field has to accept both kinds.
    enum Kind { Null, Bool, Int, Uint, Float, Text } kind;
    bool b = false;
    int64_t i = 0;
    uint64_t u = 0;
    double f = 0;
    // Points at the parser's own string, valid during the event only. Whoever takes the text moves
    // it out.
    std::string* s = nullptr;

    // The value as a signed 64-bit integer, or nothing: 9223372036854775807 passes,
    // 9223372036854775808 does not. A number written with a fraction or exponent arrives as Float
    // and is refused, even 3.0.
    std::optional<int64_t> as_int64() const {
        if (kind == Int) return i;
        if (kind == Uint && u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return static_cast<int64_t>(u);
        return std::nullopt;
    }
};

// Keeps one frame per open container and fills content as the events arrive. An event that returns
// false ends the parse and leaves content partly filled, so it is usable only once finished() is
// true. A reader serves one text.
class MemberReader final : public nlohmann::json_sax<Json> {
public:
    FileContent content;

    bool null() override { return scalar({Scalar::Null}); }
    bool boolean(bool v) override {
        Scalar s{Scalar::Bool};
        s.b = v;
        return scalar(s);
    }
    bool number_integer(number_integer_t v) override {
        Scalar s{Scalar::Int};
        s.i = v;
        return scalar(s);
    }
    bool number_unsigned(number_unsigned_t v) override {
        Scalar s{Scalar::Uint};
        s.u = v;
        return scalar(s);
    }
    bool number_float(number_float_t v, const string_t&) override {
        Scalar s{Scalar::Float};
        s.f = v;
        return scalar(s);
    }
    bool string(string_t& v) override {
        Scalar s{Scalar::Text};
        s.s = &v;
        return scalar(s);
    }
    bool binary(binary_t&) override { return false; }

    bool key(string_t& name) override {
        // A key comes only inside an open object, whose frame open() has already pushed, so the
        // stack is not empty here.
        Frame& top = stack_.back();
        int field = -1;
        switch (top.ctx) {
            case Ctx::Root: field = field_of(ROOT_KEYS, name, top.field); break;
            case Ctx::Item: field = field_of(ITEM_KEYS, name, top.field); break;
            case Ctx::Tomb: field = field_of(TOMB_KEYS, name, top.field); break;
            case Ctx::StepObject: field = field_of(STEP_KEYS, name, top.field); break;
            // One string is enough for all levels of a theme: place() uses the key as soon as its
            // value starts, before a nested object can bring its own keys.
            case Ctx::Build: build_key_ = std::move(name); return true;
            default: return true;
        }
        if (field >= 0) {
            if (top.seen & (1u << field)) return false;  // a listed key given twice
            top.seen |= 1u << field;
        }
        // Stays in force until the next key, and tells scalar() or open() where the value goes.
        // Unknown keys leave -1 and may repeat.
        top.field = field;
        return true;
    }

    bool start_object(std::size_t) override { return open(true); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

    bool finished() const { return done_; }

private:
    // Valid while a deadline's frame is on the stack: the list grows only between two deadlines,
    // so the last one is the one being read.
    Item& item() { return content.deadlines.back(); }

    // Places a built value (a theme or a part of one).
    Json* place(Json value) {
        // No theme container is open, so the value is a whole theme and joins the list itself.
        if (build_.empty()) {
            content.themes.push_back(std::move(value));
            return &content.themes.back();
        }
        Json& parent = *build_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        // A key repeated inside a theme overwrites the earlier value, whereas a repeated listed
        // key of a record ends the reading.
        Json& slot = parent[build_key_];
        slot = std::move(value);
        return &slot;
    }

    static Json scalar_json(const Scalar& v) {
        switch (v.kind) {
            case Scalar::Null: return nullptr;
            case Scalar::Bool: return v.b;
            case Scalar::Int: return v.i;
            case Scalar::Uint: return v.u;
            case Scalar::Float: return v.f;
            case Scalar::Text: return std::move(*v.s);
        }
        return nullptr;
    }

    static bool text(const Scalar& v, std::string& out) {
        if (v.kind != Scalar::Text) return false;
        out = std::move(*v.s);
        return true;
    }
    // Null leaves the field empty, the same result as a missing key. The field cannot hold an
    // earlier value, because key() refuses duplicates.
    static bool optional_text(const Scalar& v, std::optional<std::string>& out) {
        if (v.kind == Scalar::Null) return true;
        if (v.kind != Scalar::Text) return false;
        out = std::move(*v.s);
        return true;
    }
    static bool optional_integer(const Scalar& v, std::optional<int64_t>& out) {
        if (v.kind == Scalar::Null) return true;
        auto n = v.as_int64();
        if (!n) return false;
        out = *n;
        return true;
    }

    bool scalar(const Scalar& v) {
        if (stack_.empty()) return false;  // the file must be one object
        Frame& top = stack_.back();
        switch (top.ctx) {
            case Ctx::Skip: return true;
            case Ctx::Build: place(scalar_json(v)); return true;
            // A theme need not be an object at this stage; the merge later passes over those
            // without a text "id".
            case Ctx::Themes: place(scalar_json(v)); return true;
            case Ctx::Root:
                switch (top.field) {
                    case -1: return true;
                    case APP: return text(v, content.app);
                    case VERSION: {
                        auto n = v.as_int64();
                        // The range is tested before narrowing: -1 and 4294967296 are both refused
                        // rather than wrapped into a valid version.
                        if (!n || *n < 0 || *n > std::numeric_limits<uint32_t>::max()) return false;
                        content.version = static_cast<uint32_t>(*n);
                        return true;
                    }
                    case DEVICE: return text(v, content.device);
                    case DEVICE_NAME: return text(v, content.device_name);
                    case EXPORTED_AT: return text(v, content.exported_at);
                    default: return false;  // the three lists must be lists (null included)
                }
            case Ctx::Item: {
                Item& it = item();
                switch (top.field) {
                    case -1: return true;
                    case UID: return text(v, it.uid);
                    case KIND: return text(v, it.kind);
                    case TITLE: return text(v, it.title);
                    case CATEGORY: return text(v, it.category);
                    case DUE_DATE: return text(v, it.due_date);
                    case DUE_TIME: return optional_text(v, it.due_time);
                    case START_DATE: return optional_text(v, it.start_date);
                    case RECURRENCE: return optional_integer(v, it.recurrence_months);
                    case HINT: return optional_text(v, it.hint);
                    case NOTES: return optional_text(v, it.notes);
                    // Whole numbers are accepted as well, so 12 and 12.0 give the same amount.
                    // Beyond 2^53 an integer may be rounded to the nearest double.
                    case AMOUNT:
                        switch (v.kind) {
                            case Scalar::Null: return true;
                            case Scalar::Int: it.amount = static_cast<double>(v.i); return true;
                            case Scalar::Uint: it.amount = static_cast<double>(v.u); return true;
                            case Scalar::Float: it.amount = v.f; return true;
                            default: return false;
                        }
                    case STATUS: return text(v, it.status);
                    case COMPLETED_AT: return optional_text(v, it.completed_at);
                    case UPDATED_AT: return text(v, it.updated_at);
                    case END_DATE: return optional_text(v, it.end_date);
                    case THEME: return optional_text(v, it.theme);
                    case REPEAT_WEEKS: return optional_integer(v, it.repeat_weeks);
                    default: return false;  // reminders and checklist must be lists
                }
            }
            case Ctx::Reminders: {
                auto n = v.as_int64();
                if (!n) return false;
                item().reminders.push_back(*n);
                return true;
            }
            case Ctx::StepObject:
                switch (top.field) {
                    case -1: return true;
                    case 0: return text(v, item().checklist.back().text);
                    case 1:
                        if (v.kind != Scalar::Bool) return false;
                        item().checklist.back().done = v.b;
                        return true;
                }
                return false;
            case Ctx::StepArray: {
                Step& step = item().checklist.back();
                // The position in the array stands in for the key: ["Call", true] gives the text
                // at 0 and the done flag at 1. A third element is refused.
                const int index = top.count++;
                if (index == 0) return text(v, step.text);
                if (index == 1 && v.kind == Scalar::Bool) {
                    step.done = v.b;
                    return true;
                }
                return false;
            }
            case Ctx::Tomb:
                switch (top.field) {
                    case -1: return true;
                    case 0: return text(v, content.tombstones.back().uid);
                    case 1: return text(v, content.tombstones.back().deleted_at);
                }
                return false;
            default: return false;  // a scalar where a record is expected
        }
    }

    bool open(bool object) {
        // Every open object or array has its frame, so the stack is the nesting depth.
        if (stack_.size() >= MAX_DEPTH) return false;
        // The root is opened once, and must be an object. Any other container is judged by the
        // frame around it.
        if (stack_.empty()) {
            if (!object || done_) return false;
            stack_.push_back({Ctx::Root});
            return true;
        }
        Frame& top = stack_.back();
        switch (top.ctx) {
            case Ctx::Skip: stack_.push_back({Ctx::Skip}); return true;
            case Ctx::Themes:
            case Ctx::Build: {
                Json* made = place(object ? Json::object() : Json::array());
                // The pointer stays good while its container is open: new values go only into the
                // innermost one, so no list holding an open container grows and moves it.
                build_.push_back(made);
                stack_.push_back({Ctx::Build});
                return true;
            }
            case Ctx::Root:
                // Leaves the switch for the skipping at the end, where an unknown key may hold an
                // object or an array.
                if (top.field == -1) break;
                if (object) return false;
                if (top.field == DEADLINES) return push(Ctx::Deadlines);
                if (top.field == TOMBSTONES) return push(Ctx::Tombs);
                if (top.field == THEMES) return push(Ctx::Themes);
                return false;
            case Ctx::Deadlines:
                if (!object) return false;
                // The record is added before its fields are read, and item() relies on that. One
                // found incomplete at its end makes the whole file unreadable.
                content.deadlines.emplace_back();
                return push(Ctx::Item);
            case Ctx::Item:
                if (top.field == -1) break;
                if (object) return false;
                if (top.field == REMINDERS) return push(Ctx::Reminders);
                if (top.field == CHECKLIST) return push(Ctx::Checklist);
                return false;
            case Ctx::Checklist:
                // Both forms of a step fill the same new entry; the frame pushed next decides
                // whether keys or positions guide the values.
                item().checklist.emplace_back();
                return push(object ? Ctx::StepObject : Ctx::StepArray);
            case Ctx::Tombs:
                if (!object) return false;
                content.tombstones.emplace_back();
                return push(Ctx::Tomb);
            case Ctx::StepObject:
            case Ctx::Tomb:
                if (top.field == -1) break;
                return false;
            // Reminders and the array form of a step hold scalars only, so a container inside them
            // ends the reading.
            default: return false;
        }
        // The value of an unknown key: skipped whole.
        stack_.push_back({Ctx::Skip});
        return true;
    }

    bool push(Ctx ctx) {
        stack_.push_back({ctx});
        return true;
    }

    // Serves objects and arrays alike, since the parser has already matched the brackets. Required
    // keys are checked here because their absence is known only at the end.
    bool close() {
        // A copy, because the frame is gone after the pop.
        Frame top = stack_.back();
        stack_.pop_back();
        switch (top.ctx) {
            case Ctx::Build: build_.pop_back(); return true;
            case Ctx::Root:
                if ((top.seen & ROOT_REQUIRED) != ROOT_REQUIRED) return false;
                done_ = true;
                return true;
            case Ctx::Item: return (top.seen & ITEM_REQUIRED) == ITEM_REQUIRED;
            // Both bits, uid and deletedAt: a tombstone without its time could not be compared
            // with an edit.
            case Ctx::Tomb: return top.seen == 3u;
            // The text is required, while a missing "done" leaves the value a new Step starts
            // with. The array form follows the same rule: ["Call"] is accepted, [] is not.
            case Ctx::StepObject: return (top.seen & 1u) != 0;
            case Ctx::StepArray: return top.count >= 1;
            default: return true;
        }
    }

    std::vector<Frame> stack_;
    // One entry per Build frame on the stack, innermost last. Both are pushed in open() and popped
    // in close(), and must stay in step.
    std::vector<Json*> build_;
    std::string build_key_;
    bool done_ = false;
};

}  // namespace

std::optional<FileContent> parse_member_file(std::string_view text) {
    // Written by other computers: bounded in size before anything is parsed, and in nesting depth by
    // the reader as it opens each level.
    if (text.size() > 64u * 1024 * 1024) return std::nullopt;
    MemberReader reader;
    bool ok = false;
    try {
        // The last argument asks for the end of the text after the root object, so anything but
        // white space behind it makes the parse fail.
        ok = Json::sax_parse(text.begin(), text.end(), &reader, nlohmann::detail::input_format_t::json, true);
    } catch (...) {
        return std::nullopt;
    }
    if (!ok || !reader.finished()) return std::nullopt;
    // A theme list the store could not hold would be lost, and with it the local themes: the file is
    // refused like any unreadable one.
    if (themes_text_size(reader.content.themes) > THEMES_MAX_BYTES) return std::nullopt;
    // The content is a member of the local reader, so without the explicit move the lists would be
    // copied.
    return std::move(reader.content);
}

}  // namespace kelvor
