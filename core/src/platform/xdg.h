#pragma once
// The freedesktop conventions: the user's folders and the autostart entry.
#include <expected>
#include <filesystem>
#include <string>

#include "platform/ports.h"

namespace kelvor {

// Folders from HOME and the XDG variables (and ~/.config/user-dirs.dirs for Downloads and Documents).
Paths xdg_paths(const std::string& app_id);

// The XDG autostart entry "<config>/autostart/<app id>.desktop" that starts `executable --hidden`.
class XdgAutostart final : public AutostartPort {
public:
    XdgAutostart(std::string app_id, std::filesystem::path executable, std::filesystem::path config_dir);
    std::expected<bool, std::string> is_enabled() override;
    std::expected<void, std::string> enable() override;
    std::expected<void, std::string> disable() override;
    std::filesystem::path entry_path() const;

private:
    std::string app_id_;
    std::filesystem::path executable_;
    std::filesystem::path config_dir_;
};

// The path of the running executable (empty when it cannot be read).
std::filesystem::path current_executable();

}  // namespace kelvor
