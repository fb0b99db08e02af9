/*
 * Produces the core's messages, times and dates in the current language. translate finds a message
 * by its French text, and translate_with then fills in the named placeholders. format_time and
 * format_date bypass that table and return finished strings, which can serve as values for
 * placeholders such as {time} and {date}. Both tables are constant, so the language number is the
 * only changing state used here.
 */
#include "i18n/texts.h"

#include <cstdint>
#include <fmt/format.h>

#include "i18n/language.h"

namespace kelvor {

// French, English, Dutch. The French text is the key: no two rows share one.
const std::array<TextRow, 23> TRANSLATIONS = {{
    {"En retard de {n} jours",
     "{n} days overdue",
     "{n} dagen te laat"},
    {"En retard depuis hier",
     "Overdue since yesterday",
     "Te laat sinds gisteren"},
    {"C'est aujourd'hui{a}",
     "It's today{a}",
     "Het is vandaag{a}"},
    {"C'est demain{a}",
     "It's tomorrow{a}",
     "Het is morgen{a}"},
    {"Dans {n} jours, le {date}{a}",
     "In {n} days, on {date}{a}",
     "Over {n} dagen, op {date}{a}"},
    {"Le {date}{a}",
     "On {date}{a}",
     "Op {date}{a}"},
    {" à {time}",
     " at {time}",
     " om {time}"},
    {"Dans {n} min, à {time}",
     "In {n} min, at {time}",
     "Over {n} min, om {time}"},
    {"{n} échéances demandent votre attention",
     "{n} deadlines need your attention",
     "{n} vervaldagen vragen uw aandacht"},
    {"Kelvor veille sur vous ✦",
     "Kelvor is watching over you ✦",
     "Kelvor waakt over u ✦"},
    {"Les notifications fonctionnent. Vous serez prévenu à temps, promis.",
     "Notifications are working. You'll be reminded on time, promise.",
     "De meldingen werken. U wordt tijdig verwittigd, beloofd."},
    {"Kelvor {v} est disponible",
     "Kelvor {v} is available",
     "Kelvor {v} is beschikbaar"},
    {"Ouvrez Kelvor pour découvrir les nouveautés et mettre à jour en un clic.",
     "Open Kelvor to see what's new and update in one click.",
     "Open Kelvor om de nieuwigheden te bekijken en met één klik bij te werken."},
    {"Ouvrir Kelvor",
     "Open Kelvor",
     "Kelvor openen"},
    {"Vérifier mes échéances",
     "Check my deadlines",
     "Mijn vervaldagen controleren"},
    {"Quitter Kelvor",
     "Quit Kelvor",
     "Kelvor afsluiten"},
    {"Kelvor reste à vos côtés",
     "Kelvor stays by your side",
     "Kelvor blijft aan uw zijde"},
    {"L'application continue de veiller discrètement pour vous prévenir à temps. Cliquez sur son icône pour la rouvrir.",
     "The app keeps watching quietly to remind you on time. Click its icon to open it again.",
     "De app blijft ongemerkt waken om u tijdig te verwittigen. Klik op het pictogram om ze opnieuw te openen."},
    {"Kelvor — tout est en ordre",
     "Kelvor — everything is in order",
     "Kelvor — alles is in orde"},
    {"Kelvor — 1 échéance demande votre attention",
     "Kelvor — 1 deadline needs your attention",
     "Kelvor — 1 vervaldag vraagt uw aandacht"},
    {"Kelvor — {n} échéances demandent votre attention",
     "Kelvor — {n} deadlines need your attention",
     "Kelvor — {n} vervaldagen vragen uw aandacht"},
    {"Dossier partagé du foyer (iCloud Drive, OneDrive, Dropbox, Google Drive…)",
     "Household shared folder (iCloud Drive, OneDrive, Dropbox, Google Drive…)",
     "Gedeelde map van het gezin (iCloud Drive, OneDrive, Dropbox, Google Drive…)"},
    {"Le partage du foyer se configure depuis un ordinateur.",
     "Household sharing is set up from a computer.",
     "Het delen met het gezin stel je in op een computer."},
}};

const std::array<std::string_view, 36> MONTH_NAMES = {
    "janvier", "février", "mars",     "avril",   "mai",      "juin",
    "juillet", "août",    "septembre", "octobre", "novembre", "décembre",
    "January", "February", "March",    "April",   "May",      "June",
    "July",    "August",  "September", "October", "November", "December",
    "januari", "februari", "maart",    "april",   "mei",      "juni",
    "juli",    "augustus", "september", "oktober", "november", "december",
};

namespace {
// Relaxed order is enough because the number stands alone: no other data is published with it.
uint8_t language() { return CURRENT_LANGUAGE.load(std::memory_order_relaxed); }
}  // namespace

std::string translate(std::string_view french) {
    const uint8_t lang = language();
    if (lang == 0) return std::string(french);
    // The match is exact, so a French text reworded at a call but not in the table shows in French
    // in English and Dutch too.
    for (const auto& row : TRANSLATIONS) {
        if (row.fr == french) return std::string(lang == 1 ? row.en : row.nl);
    }
    return std::string(french);
}

std::string translate_with(std::string_view french_template, TextPairs pairs) {
    // The lookup comes first because the table's keys still hold their placeholders: "Dans 3
    // jours" would match no row.
    std::string text = translate(french_template);
    for (const auto& [name, value] : pairs) {
        // Doubled braces are literal in fmt, so the name n gives {n}.
        const std::string placeholder = fmt::format("{{{}}}", name);
        std::string result;
        result.reserve(text.size());
        size_t from = 0;
        // With n as 3, "In {n} days" copies "In ", appends 3 and resumes after the closing brace,
        // at " days".
        for (size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, from)) {
            result.append(text, from, at - from);
            result.append(value);
            from = at + placeholder.size();
        }
        // Copies what follows the last match, or the whole text when the placeholder does not
        // occur, since from is then still 0.
        result.append(text, from, std::string::npos);
        text = std::move(result);
    }
    return text;
}

std::string format_time(std::string_view stored) {
    std::string_view hour = stored;
    // A value without a colon counts as a whole hour: "9" gives 9h in French and 9:00 otherwise.
    std::string_view minutes = "00";
    if (auto colon = stored.find(':'); colon != std::string_view::npos) {
        hour = stored.substr(0, colon);
        minutes = stored.substr(colon + 1);
    }
    while (!hour.empty() && hour.front() == '0') hour.remove_prefix(1);
    // The loop above strips both zeros of "00:30", so the hour is put back to give 0h30 or 0:30.
    if (hour.empty()) hour = "0";
    if (language() == 0) {
        if (minutes == "00") return fmt::format("{}h", hour);
        return fmt::format("{}h{}", hour, minutes);
    }
    return fmt::format("{}:{}", hour, minutes);
}

std::string format_date(std::chrono::year_month_day date) {
    const unsigned lang = language() == 0 ? 0 : language() == 1 ? 1 : 2;
    const unsigned month = static_cast<unsigned>(date.month());
    // A year_month_day can hold a month outside 1 to 12, which would index outside the table; the
    // name is then left empty. For March in Dutch, 2 * 12 + 3 - 1 is 26, "maart".
    const std::string_view name = month >= 1 && month <= 12 ? MONTH_NAMES[lang * 12 + month - 1] : "";
    return fmt::format("{} {} {}", static_cast<unsigned>(date.day()), name, static_cast<int>(date.year()));
}

}  // namespace kelvor
