#pragma once
#include <string_view>

namespace kelvor {
// Addresses the interface may open with the system's handler: the vendor service (its base followed by
// "/"), "mailto:" and the system settings schemes. Decided on the parsed address: exact scheme, host and
// port, no user information, and a path boundary after the base's path.
bool url_in_open_scope(std::string_view url, std::string_view service_base);
}  // namespace kelvor
