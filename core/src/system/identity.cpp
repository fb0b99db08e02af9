/*
 * Derives stable identifiers by hashing the machine identity with the application id, so the raw
 * identity is not in the result.
 */
#include "system/identity.h"

#include <sys/utsname.h>

#include <fstream>

#include <fmt/format.h>

#include "build_config.h"
#include "lib/sha256.h"
#include "lib/utf8.h"

namespace kelvor {

std::string system_host_name() {
    struct utsname name {};
    if (::uname(&name) != 0) return {};
    return utf8_sanitized(name.nodename);
}

std::string LinuxMachine::machine_id() {
    if (override_) return *override_;
    for (const char* file : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        std::ifstream in(file);
        std::string id;
        // An unreadable file or a blank first line moves on to the next candidate.
        if (in && std::getline(in, id)) {
            while (!id.empty() && (id.back() == ' ' || id.back() == '\r' || id.back() == '\t')) id.pop_back();
            if (!id.empty()) return id;
        }
    }
    return host_name();
}

std::string sha256_hex_prefix(const std::string& text, size_t bytes) {
    // Each byte is two hex digits: 6 bytes give 12 characters.
    return sha256_hex(text).substr(0, 2 * bytes);
}

std::string household_device_id(MachinePort& machine) {
    // The ".foyer:" part makes this hash differ from device_info_id's on the same machine.
    return sha256_hex_prefix(std::string(build::APP_ID) + ".foyer:" + machine.machine_id(), 6);
}

std::string device_info_id(MachinePort& machine) {
    return sha256_hex_prefix(std::string(build::APP_ID) + ":" + machine.machine_id(), 16);
}

}  // namespace kelvor
