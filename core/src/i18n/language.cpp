/*
 * Turns a language code into the atomic number that the translations and date formats read.
 */
#include "i18n/language.h"

namespace kelvor {

std::atomic<uint8_t> CURRENT_LANGUAGE{0};

void set_language(std::string_view lang) {
    uint8_t value = 0;
    if (lang == "en") value = 1;
    else if (lang == "nl") value = 2;
    CURRENT_LANGUAGE.store(value, std::memory_order_relaxed);
}

}  // namespace kelvor
