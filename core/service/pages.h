#pragma once
// The service's HTML pages: no scripts, every outside text escaped.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "agenda.h"
#include "releases.h"

namespace kelvor::service {

enum class PageLanguage { fr, en, nl };

// "en" and "nl" give their language; anything else French.
PageLanguage page_language(std::string_view lang);

// The agenda page of a feed: its coming events and the subscription links.
std::string agenda_page(PageLanguage lang, const std::vector<AgendaEvent>& events, const std::string& ics_url);
std::string agenda_missing_page(PageLanguage lang);

// The download page (French): the newest release's images for a platform.
std::string download_page(std::string_view app, std::string_view platform, const std::optional<Release>& release,
                          const std::string& files_base_url);

// The privacy page (French).
std::string privacy_page();

// "jeudi 5 mars 2026", "Thursday 5 March 2026", "donderdag 5 maart 2026".
std::string long_date(PageLanguage lang, std::chrono::year_month_day date);
// "9h30" / "9h" in French, "9:30" in English and Dutch.
std::string short_time(PageLanguage lang, std::string_view hh_mm);

}  // namespace kelvor::service
