/*
 * Builds the service's HTML pages as strings: the agenda in three languages, and the download and
 * privacy pages in French. Each page starts with the shared head, which leaves the body and main
 * elements open, appends its own content and ends with the shared tail that closes them. Text that
 * varies passes through html_escape before it joins the markup. The language picks a row in
 * several parallel tables, so the tables and the PageLanguage values have to keep the same order.
 */
#include "pages.h"

#include <array>

#include "text.h"

namespace kelvor::service {
namespace {

// One row of fixed wording per language. Rows are filled by position, so a new field needs its
// text at the same place in every row.
struct AgendaTexts {
    const char* html_lang;
    const char* title;
    const char* heading;
    const char* empty;
    const char* subscribe;
    const char* subscribe_hint;
    const char* address;
    const char* all_day;
    const char* missing;
};

// Rows are French, English, Dutch, and are indexed by the numeric value of PageLanguage. A new
// language needs a row here, in kMonths and in kWeekdays.
constexpr AgendaTexts kAgendaTexts[] = {
    {"fr", "Agenda Kelvor", "Vos prochaines échéances", "Aucune échéance à venir.", "S’abonner dans votre agenda",
     "Votre agenda se met à jour tout seul, quelques fois par jour.", "Adresse de l’abonnement", "Toute la journée",
     "Cet agenda n’existe pas ou n’est plus partagé."},
    {"en", "Kelvor agenda", "Your coming deadlines", "No coming deadlines.", "Subscribe in your calendar",
     "Your calendar updates itself a few times a day.", "Subscription address", "All day",
     "This agenda does not exist or is no longer shared."},
    {"nl", "Kelvor-agenda", "Uw komende vervaldagen", "Geen komende vervaldagen.", "Abonneren in uw agenda",
     "Uw agenda werkt zichzelf een paar keer per dag bij.", "Abonnementsadres", "Hele dag",
     "Deze agenda bestaat niet of wordt niet meer gedeeld."},
};

// Months are indexed from 0 while std::chrono counts them from 1, hence the subtraction in
// long_date.
constexpr std::array<std::array<const char*, 12>, 3> kMonths = {{
    {"janvier", "février", "mars", "avril", "mai", "juin", "juillet", "août", "septembre", "octobre", "novembre",
     "décembre"},
    {"January", "February", "March", "April", "May", "June", "July", "August", "September", "October", "November",
     "December"},
    {"januari", "februari", "maart", "april", "mei", "juni", "juli", "augustus", "september", "oktober", "november",
     "december"},
}};

// Sunday first, as std::chrono::weekday counts.
constexpr std::array<std::array<const char*, 7>, 3> kWeekdays = {{
    {"dimanche", "lundi", "mardi", "mercredi", "jeudi", "vendredi", "samedi"},
    {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"},
    {"zondag", "maandag", "dinsdag", "woensdag", "donderdag", "vrijdag", "zaterdag"},
}};

// Placed inside each page's head, so a page needs no second request for its style. The raw
// string's delimiter lets quotes and parentheses appear in the CSS unescaped.
constexpr const char* kStyle = R"CSS(
body{margin:0;font-family:system-ui,-apple-system,"Segoe UI",sans-serif;background:#0f1115;color:#ece6d8;line-height:1.5}
main{max-width:40rem;margin:0 auto;padding:2rem 1.25rem 3rem}
h1{font-weight:600;font-size:1.6rem;margin:0 0 1.5rem;color:#f3dfa6}
h2{font-size:1rem;margin:1.6rem 0 .5rem;color:#d8c08a}
ul{list-style:none;margin:0;padding:0}
li{padding:.55rem .8rem;border:1px solid #2a2e37;border-radius:.7rem;margin:.4rem 0;background:#161a21}
.when{display:block;font-size:.85rem;color:#a9a395}
.button{display:inline-block;padding:.7rem 1.1rem;border-radius:999px;background:#e2c478;color:#17130a;text-decoration:none;font-weight:600}
.muted{color:#a9a395;font-size:.9rem}
code{word-break:break-all;font-size:.85rem;color:#d8d2c4}
a{color:#f0d58f}
.subscribe{margin-top:2.2rem}
)CSS";

// The title is escaped here, so callers pass it plain. `lang` goes into the attribute as it is and
// has to be a plain language code, as the constants passed in this file are.
std::string head(const char* lang, const std::string& title) {
    return std::string("<!doctype html>\n<html lang=\"") + lang +
           "\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">"
           "<meta name=\"robots\" content=\"noindex\"><title>" +
           html_escape(title) + "</title><style>" + kStyle + "</style></head><body><main>";
}

// Closes what head() opened; content added after it would fall outside the document.
constexpr const char* kTail = "</main></body></html>\n";

std::size_t index_of(PageLanguage lang) { return static_cast<std::size_t>(lang); }

}  // namespace

// Matches exactly, so "EN", "en-GB", an empty string and any unknown language all give French.
PageLanguage page_language(std::string_view lang) {
    if (lang == "en") return PageLanguage::en;
    if (lang == "nl") return PageLanguage::nl;
    return PageLanguage::fr;
}

// Needs a valid date, since the month is used as an index without a check. In French, 2025-03-01
// is weekday 6 and month index 2, giving "samedi 1 mars 2025".
std::string long_date(PageLanguage lang, std::chrono::year_month_day date) {
    std::size_t l = index_of(lang);
    std::chrono::weekday weekday{std::chrono::sys_days(date)};
    return std::string(kWeekdays[l][weekday.c_encoding()]) + " " + std::to_string(static_cast<unsigned>(date.day())) +
           " " + kMonths[l][static_cast<unsigned>(date.month()) - 1] + " " +
           std::to_string(static_cast<int>(date.year()));
}

// Drops one leading zero from the hour, and in French also drops minutes that are zero: "09:00"
// gives "9h" and "14:30" gives "14h30", while the other languages show "9:00" and "14:30". A text
// shorter than five characters is taken to have no minutes.
std::string short_time(PageLanguage lang, std::string_view hh_mm) {
    std::string hour(hh_mm.substr(0, 2));
    std::string minutes(hh_mm.size() >= 5 ? hh_mm.substr(3, 2) : "00");
    if (hour.size() == 2 && hour[0] == '0') hour.erase(0, 1);
    if (lang == PageLanguage::fr) return minutes == "00" ? hour + "h" : hour + "h" + minutes;
    return hour + ":" + minutes;
}

// Events have to arrive sorted by date, as coming_events returns them: a heading is written
// whenever the date differs from the previous event's, so an unsorted list would repeat days.
std::string agenda_page(PageLanguage lang, const std::vector<AgendaEvent>& events, const std::string& ics_url) {
    const AgendaTexts& t = kAgendaTexts[index_of(lang)];
    std::string webcal = ics_url;
    // The webcal scheme makes a device open its calendar application instead of downloading the
    // file. Only an https address is rewritten, by replacing its first 8 characters; a plain http
    // one is kept unchanged.
    if (webcal.starts_with("https://")) webcal = "webcal://" + webcal.substr(8);
    std::string html = head(t.html_lang, t.title);
    html += "<h1>" + html_escape(t.heading) + "</h1>";
    if (events.empty()) {
        html += "<p class=\"muted\">" + html_escape(t.empty) + "</p>";
    } else {
        std::optional<std::chrono::year_month_day> day;
        for (const auto& event : events) {
            if (!day || *day != event.date) {
                // Closes the previous day's list before the next heading; the first event has none
                // to close, and the last list is closed after the loop.
                if (day) html += "</ul>";
                day = event.date;
                html += "<h2>" + html_escape(long_date(lang, event.date)) + "</h2><ul>";
            }
            std::string when = event.time ? short_time(lang, *event.time) : t.all_day;
            // Titles come from calendar documents, so they are escaped like any other outside
            // text; a "<" in a title shows as a character and does not start a tag.
            html += "<li><span class=\"when\">" + html_escape(when) + "</span>" + html_escape(event.title) + "</li>";
        }
        html += "</ul>";
    }
    html += "<p class=\"subscribe\"><a class=\"button\" href=\"" + html_escape(webcal) + "\">" +
            html_escape(t.subscribe) + "</a></p><p class=\"muted\">" + html_escape(t.subscribe_hint) + "</p>";
    // Shows the original address as well, for calendars where it has to be pasted by hand.
    html += "<p class=\"muted\">" + html_escape(t.address) + "</p><p><code><a href=\"" + html_escape(ics_url) + "\">" +
            html_escape(ics_url) + "</a></code></p>";
    html += kTail;
    return html;
}

std::string agenda_missing_page(PageLanguage lang) {
    const AgendaTexts& t = kAgendaTexts[index_of(lang)];
    return head(t.html_lang, t.title) + "<h1>" + html_escape(t.title) + "</h1><p>" + html_escape(t.missing) + "</p>" +
           kTail;
}

std::string download_page(std::string_view app, std::string_view platform, const std::optional<Release>& release,
                          const std::string& files_base_url) {
    std::string html = head("fr", "Télécharger Kelvor");
    html += "<h1>Télécharger Kelvor</h1>";
    // Holds pointers into `release`, which the caller keeps alive for the whole call, so no target
    // is copied.
    std::vector<const ReleaseTarget*> targets;
    if (release) {
        for (const auto& target : release->targets) {
            std::string_view key = target.platform;
            // Accepts the exact name or a longer one that continues with "-": "linux" matches
            // "linux" and "linux-x86_64" but not "linux2". An empty platform matches nothing and
            // leads to the message that no version is available.
            if (!platform.empty() && (key == platform || (key.starts_with(platform) && key.size() > platform.size() &&
                                                          key[platform.size()] == '-'))) {
                targets.push_back(&target);
            }
        }
    }
    // Having no release and having no matching target end up here alike. In the other branch at
    // least one target was found, so `release` is known to hold a value.
    if (targets.empty()) {
        html += "<p>Aucune version de Kelvor n’est disponible pour cette plateforme pour le moment.</p>";
    } else {
        html += "<p>Dernière version : <strong>" + html_escape(release->version) + "</strong>";
        if (release->pub_date) html += " (" + html_escape(*release->pub_date) + ")";
        html += "</p><ul>";
        for (const ReleaseTarget* target : targets) {
            std::string url = files_base_url + "/" + target->file;
            // The signature link is the file's own address with ".minisig" added, so the signature
            // has to be published beside the file under that name.
            html += "<li><a class=\"button\" href=\"" + html_escape(url) + "\">Télécharger Kelvor " +
                    html_escape(release->version) + "</a> <span class=\"muted\">" + html_escape(target->platform) +
                    " · <a href=\"" + html_escape(url + ".minisig") + "\">signature minisign</a></span></li>";
        }
        html += "</ul>";
        // Notes made only of white space are treated as absent, which avoids a heading above an
        // empty list.
        if (release->notes && !trim(*release->notes).empty()) {
            html += "<h2>Nouveautés</h2><ul>";
            std::string_view notes = *release->notes;
            std::size_t start = 0;
            // Takes the notes line by line. "<=" lets a text ending in a newline give one last
            // empty line, which is skipped, and the loop then leaves through the break.
            while (start <= notes.size()) {
                std::size_t end = notes.find('\n', start);
                std::string line = trim(notes.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
                // Strips simple Markdown marks so that headings and bullets become plain list
                // items: "## Agenda" gives "Agenda" and "- Plus rapide" gives "Plus rapide". A
                // "### " heading matches neither test and keeps its marks.
                if (line.starts_with("## ")) line = line.substr(3);
                else if (line.starts_with("-") || line.starts_with("*")) line = trim(line.substr(1));
                if (!line.empty()) html += "<li>" + html_escape(line) + "</li>";
                if (end == std::string_view::npos) break;
                start = end + 1;
            }
            html += "</ul>";
        }
        html += "<h2>Installer sous Linux</h2><p>Décompressez l’archive dans un dossier à vous (par exemple "
                "<code>~/Applications</code>) puis lancez <code>Kelvor/bin/kelvor</code>. Les mises à jour suivantes "
                "s’installent ensuite d’elles-mêmes.</p>";
    }
    html += "<p class=\"muted\">" + html_escape(std::string(app)) +
            " · <a href=\"/politique-confidentialite\">Politique de confidentialité</a></p>";
    html += kTail;
    return html;
}

// Fixed text with nothing inserted. The six months it promises are the ones expiry_cutoff applies,
// so a change to that period has to be made here as well.
std::string privacy_page() {
    std::string html = head("fr", "Politique de confidentialité — Kelvor");
    html += R"HTML(<h1>Politique de confidentialité</h1>
<p>Kelvor garde vos échéances sur votre ordinateur. Ce service ne reçoit que ce que vous choisissez de lui envoyer.</p>
<h2>Agenda en ligne</h2>
<p>Quand vous activez l’abonnement pour votre téléphone, Kelvor dépose ici les titres, dates et heures de vos échéances (avec leurs rappels et leurs indications), hébergés en Europe, derrière un lien secret, pour que votre téléphone puisse les lire. Jamais les notes, montants, photos ni documents. Le lien est protégé par une clé d’écriture connue de votre seul ordinateur ; le service n’en garde qu’une empreinte. Toute personne qui connaît le lien peut lire l’agenda : ne le partagez qu’avec les vôtres.</p>
<p>Ces données sont effacées dès que vous désactivez l’option, et automatiquement après 6 mois sans mise à jour : un agenda que Kelvor n’a plus envoyé depuis six mois n’est plus servi et il est supprimé du service.</p>
<h2>Avis et suggestions</h2>
<p>Un avis ou une suggestion envoyé depuis Kelvor est conservé avec la note, le texte, le prénom et l’adresse e-mail si vous les donnez, la langue, la plateforme, la version et l’identifiant anonyme de l’appareil. Un avis n’est publié que si vous l’avez accepté.</p>
<h2>Mises à jour</h2>
<p>Pour savoir si une nouvelle version existe, Kelvor envoie sa version et sa plateforme. Rien d’autre.</p>
<h2>Journaux</h2>
<p>Le service note l’heure, l’adresse demandée (sans la partie secrète) et la réponse, pour son bon fonctionnement. Les adresses IP ne servent qu’à limiter les abus et ne sont pas conservées.</p>
<h2>Vos droits</h2>
<p>Pour consulter ou effacer ce qui vous concerne, écrivez à Quorvane depuis le formulaire de Kelvor.</p>
)HTML";
    html += kTail;
    return html;
}

}  // namespace kelvor::service
