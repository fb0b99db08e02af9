/*
 * Checks the texts in three languages, where the French text is both the default and the lookup
 * key for English and Dutch. set_language changes one value for the whole process, and the results
 * of translate, translate_with, format_time and format_date follow it. Each check therefore sets
 * the language before it calls them, and the tests go back to French at the end so that the next
 * one starts from a known state.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "i18n/language.h"
#include "i18n/texts.h"

namespace kelvor {
namespace {

using namespace std::chrono;

class I18n : public ::testing::Test {
protected:
    // Runs even when an assertion stops a test early, so a failure cannot leave the next test in
    // English or Dutch.
    void TearDown() override { set_language(""); }
};

struct LanguageCase {
    std::string lang;
    int expected;
};

TEST(SetLanguage, OnlyExactCodesSwitch) {
    // The codes are compared exactly: no change of case, no trimming, no region suffix. "fr" right
    // after "nl" shows that a code other than "en" or "nl" goes back to 0 and does not keep the
    // last language.
    const LanguageCase cases[] = {{"en", 1}, {"nl", 2}, {"fr", 0}, {"EN", 0}, {"en-GB", 0}, {"", 0}, {"nl ", 0}};
    for (const auto& c : cases) {
        set_language(c.lang);
        EXPECT_EQ(CURRENT_LANGUAGE.load(), c.expected) << c.lang;
    }
    set_language("");
}

TEST_F(I18n, TableKeysAreUniqueAndPlaceholdersMatch) {
    for (size_t i = 0; i < TRANSLATIONS.size(); ++i) {
        // The French text is the key, so two rows with the same one would compete for a single
        // lookup.
        for (size_t j = i + 1; j < TRANSLATIONS.size(); ++j) EXPECT_NE(TRANSLATIONS[i].fr, TRANSLATIONS[j].fr);
        // Compares only whether a name occurs, not how often. A placeholder with a new name is
        // unchecked until it is added to this list.
        for (const char* placeholder : {"{n}", "{date}", "{time}", "{a}", "{v}"}) {
            const bool in_fr = TRANSLATIONS[i].fr.find(placeholder) != std::string_view::npos;
            EXPECT_EQ(in_fr, TRANSLATIONS[i].en.find(placeholder) != std::string_view::npos) << TRANSLATIONS[i].fr;
            EXPECT_EQ(in_fr, TRANSLATIONS[i].nl.find(placeholder) != std::string_view::npos) << TRANSLATIONS[i].fr;
        }
    }
}

struct TranslateCase {
    std::string lang, french, expected;
};

TEST_F(I18n, TranslateLooksUpTheExactFrenchText) {
    // Spaces belong to the key, as in " à {time}", and so do the dash and the shape of the
    // apostrophe. A text without a row comes back unchanged, so a missing translation shows French
    // and not an empty string.
    const TranslateCase cases[] = {
        {"", "Ouvrir Kelvor", "Ouvrir Kelvor"},
        {"", "Texte absent de la table", "Texte absent de la table"},
        {"en", "Ouvrir Kelvor", "Open Kelvor"},
        {"nl", "Ouvrir Kelvor", "Kelvor openen"},
        {"en", "Kelvor — tout est en ordre", "Kelvor — everything is in order"},
        {"nl", "Kelvor — 1 échéance demande votre attention", "Kelvor — 1 vervaldag vraagt uw aandacht"},
        {"en", "Kelvor veille sur vous ✦", "Kelvor is watching over you ✦"},
        {"en", "Les notifications fonctionnent. Vous serez prévenu à temps, promis.",
         "Notifications are working. You'll be reminded on time, promise."},
        {"nl", "Dossier partagé du foyer (iCloud Drive, OneDrive, Dropbox, Google Drive…)",
         "Gedeelde map van het gezin (iCloud Drive, OneDrive, Dropbox, Google Drive…)"},
        {"en", " à {time}", " at {time}"},
        // One character away from a key: shown in French.
        {"en", "C’est demain{a}", "C’est demain{a}"},
        {"en", "Ouvrir Kelvor ", "Ouvrir Kelvor "},
        {"en", "Kelvor - tout est en ordre", "Kelvor - tout est en ordre"},
        {"en", "Texte absent de la table", "Texte absent de la table"},
    };
    for (const auto& c : cases) {
        set_language(c.lang);
        EXPECT_EQ(translate(c.french), c.expected) << c.lang << " " << c.french;
    }
}

TEST_F(I18n, TranslateWithFillsPlaceholdersPairByPair) {
    const std::string fr_date = "5 mars 2026";
    // An empty value removes its placeholder, which is how {a} disappears when there is no time to
    // add.
    EXPECT_EQ(translate_with("Dans {n} jours, le {date}{a}", {{"n", "3"}, {"date", fr_date}, {"a", ""}}),
              "Dans 3 jours, le 5 mars 2026");
    set_language("en");
    EXPECT_EQ(translate_with("Dans {n} jours, le {date}{a}", {{"n", "3"}, {"date", "5 March 2026"}, {"a", ""}}),
              "In 3 days, on 5 March 2026");
    set_language("nl");
    EXPECT_EQ(translate_with("C'est demain{a}", {{"a", " om 9:30"}}), "Het is morgen om 9:30");
    set_language("");

    // Every occurrence; a name that is not given stays as it is.
    EXPECT_EQ(translate_with("{n}/{n} {x}", {{"n", "2"}}), "2/2 {x}");
    // A value is not scanned again for the placeholder it replaced…
    EXPECT_EQ(translate_with("{n} et {n}", {{"n", "{n}{n}"}}), "{n}{n} et {n}{n}");
    // …but a later pair sees it.
    EXPECT_EQ(translate_with("{a}", {{"a", "{b}"}, {"b", "B"}}), "B");
    // Pairs are applied in the order given: {b} has already become B when {a} brings in a new {b},
    // so that one stays.
    EXPECT_EQ(translate_with("{b}{a}", {{"b", "B"}, {"a", "{b}"}}), "B{b}");
}

struct TimeCase {
    std::string stored, french, other;
};

TEST_F(I18n, FormatTime) {
    // The text is split at the first colon. Hours lose their leading zeros and become 0 when
    // empty; missing minutes count as 00, and others are kept as written, so "9:5" is not padded.
    // French drops minutes that are exactly 00, and "10:30:00" therefore gives 10h30:00.
    const TimeCase cases[] = {
        {"09:00", "9h", "9:00"},     {"14:05", "14h05", "14:05"}, {"00:30", "0h30", "0:30"},
        {"7", "7h", "7:00"},         {"", "0h", "0:00"},          {"10:30:00", "10h30:00", "10:30:00"},
        {"00:00", "0h", "0:00"},     {"9:5", "9h5", "9:5"},       {"0009:15", "9h15", "9:15"},
    };
    for (const auto& c : cases) {
        set_language("");
        EXPECT_EQ(format_time(c.stored), c.french) << c.stored;
        set_language("en");
        EXPECT_EQ(format_time(c.stored), c.other) << c.stored;
        set_language("nl");
        EXPECT_EQ(format_time(c.stored), c.other) << c.stored;
    }
}

struct DateCase {
    year_month_day date;
    std::string fr, en, nl;
};

TEST_F(I18n, FormatDate) {
    // The day has no leading zero in any language, and French writes 1 and not 1er for the first
    // of the month.
    const DateCase cases[] = {
        {2026y / March / 5d, "5 mars 2026", "5 March 2026", "5 maart 2026"},
        {2027y / January / 1d, "1 janvier 2027", "1 January 2027", "1 januari 2027"},
        {2025y / August / 31d, "31 août 2025", "31 August 2025", "31 augustus 2025"},
        {2024y / February / 29d, "29 février 2024", "29 February 2024", "29 februari 2024"},
        {2026y / December / 25d, "25 décembre 2026", "25 December 2026", "25 december 2026"},
    };
    for (const auto& c : cases) {
        set_language("");
        EXPECT_EQ(format_date(c.date), c.fr);
        set_language("en");
        EXPECT_EQ(format_date(c.date), c.en);
        set_language("nl");
        EXPECT_EQ(format_date(c.date), c.nl);
    }
}

}  // namespace
}  // namespace kelvor
