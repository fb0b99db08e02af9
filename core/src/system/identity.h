#pragma once
// Which computer this is: the machine identity, the household's 12-character device id and the
// identifier sent with the feedback form.
#include <optional>
#include <string>

#include "platform/ports.h"

namespace kelvor {

// The node name from uname, invalid UTF-8 replaced by U+FFFD.
std::string system_host_name();

// The machine identity from /etc/machine-id, then /var/lib/dbus/machine-id, then the host name.
// `override_id`, when given, replaces the files (two "computers" on one machine in tests).
class LinuxMachine final : public MachinePort {
public:
    explicit LinuxMachine(std::optional<std::string> override_id = std::nullopt,
                          std::optional<std::string> override_host = std::nullopt)
        : override_(std::move(override_id)), override_host_(std::move(override_host)) {}
    std::string machine_id() override;
    std::string host_name() override { return override_host_ ? *override_host_ : system_host_name(); }

private:
    std::optional<std::string> override_;
    std::optional<std::string> override_host_;
};

// SHA-256 of text, the first `bytes` bytes as lower-case hex.
std::string sha256_hex_prefix(const std::string& text, size_t bytes);

// 12 hexadecimal characters: app id + ".foyer:" + machine id.
std::string household_device_id(MachinePort& machine);

// 32 hexadecimal characters: app id + ":" + machine id.
std::string device_info_id(MachinePort& machine);

}  // namespace kelvor
