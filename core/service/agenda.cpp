/*
 * Reads iCalendar text with libical and lists the event occurrences that fall within a number of
 * days from a given date. Both public functions go through parse_calendar, which checks the
 * nesting depth before libical sees the text and returns a VCALENDAR owned by the caller.
 * coming_events then walks its events, expands recurrence rules under a step budget, sorts what it
 * found and cuts it to the limit. Nothing is kept between calls.
 */
#include "agenda.h"

#include <libical/ical.h>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace kelvor::service {
namespace {

constexpr int kMaxNesting = 8;
// At this rate, twenty events that use up their full share exhaust the document's budget.
constexpr int kStepsPerEvent = 20000;
constexpr int kStepsPerDocument = 400000;  // bounds the work one page can ask for

// Joins folded lines: a line break followed by a space or tab continues the line before. "BEG\r\n
// IN:VEVENT" becomes "BEGIN:VEVENT", which nesting_ok would otherwise not count.
std::string unfold(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 2 < text.size() && text[i + 1] == '\n' && (text[i + 2] == ' ' || text[i + 2] == '\t')) {
            // With the loop's own ++i this skips three characters: CR, LF and the one blank.
            // Further blanks belong to the text.
            i += 2;
            continue;
        }
        if (text[i] == '\n' && i + 1 < text.size() && (text[i + 1] == ' ' || text[i + 1] == '\t')) {
            i += 1;
            continue;
        }
        out += text[i];
    }
    return out;
}

// Only `line` is upper-cased, so `word` must be given in capitals.
bool starts_with_word(std::string_view line, std::string_view word) {
    if (line.size() < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(line[i])) != word[i]) return false;
    }
    return true;
}

bool nesting_ok(std::string_view ics) {
    std::string text = unfold(ics);
    int depth = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        std::string_view line(text.data() + start, (end == std::string::npos ? text.size() : end) - start);
        if (starts_with_word(line, "BEGIN:")) {
            // The calendar itself counts as one level, so the ninth open BEGIN refuses the
            // document.
            if (++depth > kMaxNesting) return false;
        } else if (starts_with_word(line, "END:")) {
            --depth;
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return true;
}

struct ComponentDeleter {
    void operator()(icalcomponent* component) const { icalcomponent_free(component); }
};
using Component = std::unique_ptr<icalcomponent, ComponentDeleter>;

// The VCALENDAR of a document, or nothing.
Component parse_calendar(std::string_view ics) {
    if (!nesting_ok(ics)) return nullptr;
    std::string text(ics);
    Component root(icalparser_parse_string(text.c_str()));
    if (!root) return nullptr;
    if (icalcomponent_isa(root.get()) == ICAL_VCALENDAR_COMPONENT) return root;
    // Several top-level components come back wrapped in an XROOT: take its first VCALENDAR.
    icalcomponent* inner = icalcomponent_get_first_component(root.get(), ICAL_VCALENDAR_COMPONENT);
    if (!inner) return nullptr;
    // Detached first, because freeing `root` on return also frees the components still inside it.
    // From here the returned Component is the sole owner.
    icalcomponent_remove_component(root.get(), inner);
    return Component(inner);
}

std::chrono::year_month_day to_date(const icaltimetype& time) {
    return std::chrono::year_month_day{std::chrono::year{time.year}, std::chrono::month{static_cast<unsigned>(time.month)},
                                       std::chrono::day{static_cast<unsigned>(time.day)}};
}

void add_occurrence(std::vector<AgendaEvent>& out, const icaltimetype& start, const std::string& title) {
    AgendaEvent event;
    event.date = to_date(start);
    // A date without a time leaves event.time unset, which marks an all-day event. Otherwise 9 h 5
    // becomes "09:05", padded so that times sort as text.
    if (!start.is_date) {
        char text[8];
        std::snprintf(text, sizeof text, "%02d:%02d", start.hour, start.minute);
        event.time = text;
    }
    event.title = title;
    out.push_back(std::move(event));
}

}  // namespace

// A calendar without any event still counts as readable.
bool is_readable_calendar(std::string_view ics) { return parse_calendar(ics) != nullptr; }

std::vector<AgendaEvent> coming_events(std::string_view ics, std::chrono::year_month_day today, int days,
                                       std::size_t limit) {
    std::vector<AgendaEvent> events;
    Component calendar = parse_calendar(ics);
    if (!calendar) return events;
    auto first_day = std::chrono::sys_days(today);
    // With today on 10 March and 7 days, 10 to 16 March are in the window and 17 March is not.
    auto last_day = first_day + std::chrono::days(days);  // exclusive
    auto in_window = [&](const icaltimetype& time) {
        auto day = std::chrono::sys_days(to_date(time));
        return day >= first_day && day < last_day;
    };
    auto past_window = [&](const icaltimetype& time) { return std::chrono::sys_days(to_date(time)) >= last_day; };

    // Shared by all events but spent only on recurrence steps. At zero the outer loop stops too,
    // and what was found so far is returned.
    int budget = kStepsPerDocument;
    for (icalcomponent* event = icalcomponent_get_first_component(calendar.get(), ICAL_VEVENT_COMPONENT); event && budget > 0;
         event = icalcomponent_get_next_component(calendar.get(), ICAL_VEVENT_COMPONENT)) {
        icaltimetype start = icalcomponent_get_dtstart(event);
        // Checked before in_window, since to_date converts the fields without checking them.
        if (icaltime_is_null_time(start) || !icaltime_is_valid_time(start) || start.year < 1 || start.year > 9999 ||
            start.month < 1 || start.month > 12 || start.day < 1 || start.day > 31) {
            continue;
        }
        const char* summary = icalcomponent_get_summary(event);
        std::string title = summary ? summary : "";
        icalproperty* rule_property = icalcomponent_get_first_property(event, ICAL_RRULE_PROPERTY);
        if (!rule_property) {
            if (in_window(start)) add_occurrence(events, start, title);
            continue;
        }
        icalrecurrencetype rule = icalproperty_get_rrule(rule_property);
        if (rule.freq == ICAL_NO_RECURRENCE) {
            if (in_window(start)) add_occurrence(events, start, title);
            continue;
        }
        icalrecur_iterator* iterator = icalrecur_iterator_new(rule, start);
        if (!iterator) continue;
        // Steps count from the event's start, not from today: a daily event begun ten years ago
        // spends about 3,650 before reaching the window.
        for (int step = 0; step < kStepsPerEvent && budget > 0; ++step, --budget) {
            icaltimetype next = icalrecur_iterator_next(iterator);
            // Occurrences come in date order, so the first one past the window ends the event. A
            // null time means the rule has run out.
            if (icaltime_is_null_time(next) || past_window(next)) break;
            if (in_window(next)) add_occurrence(events, next, title);
            // Keeps well over `limit`, because events are not stored in date order and a later one
            // may hold earlier dates. With a limit of 10, expansion stops at 201 entries.
            if (events.size() > limit * 20) break;
        }
        // Every break above leads here, so the iterator is freed once on each path.
        icalrecur_iterator_free(iterator);
    }
    // By date, then all-day events before timed ones, then time, then title. Sorting must come
    // before the cut, so that the earliest entries are the ones kept.
    std::sort(events.begin(), events.end(), [](const AgendaEvent& a, const AgendaEvent& b) {
        if (a.date != b.date) return a.date < b.date;
        if (a.time.has_value() != b.time.has_value()) return !a.time.has_value();
        if (a.time != b.time) return a.time < b.time;
        return a.title < b.title;
    });
    if (events.size() > limit) events.resize(limit);
    return events;
}

}  // namespace kelvor::service
