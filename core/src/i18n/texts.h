#pragma once
// The core's own texts (notifications, tray, close-to-tray notice, folder dialog title) in French,
// English and Dutch, looked up by their French text, and the date and time formats used inside them.
#include <array>
#include <chrono>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace kelvor {

struct TextRow {
    std::string_view fr, en, nl;
};

extern const std::array<TextRow, 23> TRANSLATIONS;

// Twelve month names per language, French, English, Dutch; month m of language l is l * 12 + m - 1.
extern const std::array<std::string_view, 36> MONTH_NAMES;

// The text in the current language; the French text itself when the language is French or when the
// table has no row for it.
std::string translate(std::string_view french);

using TextPairs = std::initializer_list<std::pair<std::string_view, std::string_view>>;

// translate, then every "{name}" replaced by its value, pair by pair in the given order. Within one
// pair the text is scanned once from left to right, so an inserted value is never scanned again for
// the placeholder it replaced; later pairs do see it.
std::string translate_with(std::string_view french_template, TextPairs pairs);

// A stored time of day "HH:MM" for display: 9h, 14h05 in French; 9:00, 14:05 otherwise.
std::string format_time(std::string_view stored);

// "5 mars 2026", "5 March 2026", "5 maart 2026".
std::string format_date(std::chrono::year_month_day date);

}  // namespace kelvor
