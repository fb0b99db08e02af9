#pragma once
#include <atomic>
#include <cstdint>
#include <string_view>

namespace kelvor {

// The core's text language: 0 French, 1 English, 2 Dutch. Read without a lock.
extern std::atomic<uint8_t> CURRENT_LANGUAGE;

// "en" gives English, "nl" Dutch, anything else French.
void set_language(std::string_view lang);

}  // namespace kelvor
