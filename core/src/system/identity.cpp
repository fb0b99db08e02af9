#include "system/identity.h"

#include <sys/utsname.h>

#include <fstream>

#include <fmt/format.h>

#include "build_config.h"
#include "lib/sha256.h"

namespace kelvor {

std::string utf8_sanitized(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    const std::string replacement = "\xEF\xBF\xBD";
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        bool ok = len > 0 && i + len <= s.size();
        uint32_t cp = 0;
        if (ok) {
            cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
            for (size_t k = 1; k < len && ok; ++k) {
                unsigned char cc = static_cast<unsigned char>(s[i + k]);
                if ((cc & 0xC0) != 0x80) ok = false;
                cp = (cp << 6) | (cc & 0x3F);
            }
            if (ok && ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
                       (cp >= 0xD800 && cp <= 0xDFFF))) {
                ok = false;
            }
        }
        if (ok) {
            out.append(s, i, len);
            i += len;
        } else {
            out += replacement;
            i += 1;
        }
    }
    return out;
}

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
        if (in && std::getline(in, id)) {
            while (!id.empty() && (id.back() == ' ' || id.back() == '\r' || id.back() == '\t')) id.pop_back();
            if (!id.empty()) return id;
        }
    }
    return host_name();
}

std::string sha256_hex_prefix(const std::string& text, size_t bytes) {
    return sha256_hex(text).substr(0, 2 * bytes);
}

std::string household_device_id(MachinePort& machine) {
    return sha256_hex_prefix(std::string(build::APP_ID) + ".foyer:" + machine.machine_id(), 6);
}

std::string device_info_id(MachinePort& machine) {
    return sha256_hex_prefix(std::string(build::APP_ID) + ":" + machine.machine_id(), 16);
}

}  // namespace kelvor
