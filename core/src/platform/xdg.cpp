#include "platform/xdg.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "lib/files.h"

namespace kelvor {
namespace fs = std::filesystem;

namespace {

fs::path env_path(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value || value[0] != '/') return {};
    return fs::path(value);
}

fs::path home_dir() {
    if (auto home = env_path("HOME"); !home.empty()) return home;
    if (struct passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_dir) return fs::path(pw->pw_dir);
    return {};
}

fs::path config_home(const fs::path& home) {
    if (auto dir = env_path("XDG_CONFIG_HOME"); !dir.empty()) return dir;
    return home.empty() ? fs::path() : home / ".config";
}

// XDG_DOWNLOAD_DIR="$HOME/Téléchargements" style lines of user-dirs.dirs.
fs::path user_dir(const fs::path& home, const std::string& key) {
    std::ifstream in(config_home(home) / "user-dirs.dirs");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key + "=", 0) != 0) continue;
        std::string value = line.substr(key.size() + 1);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        if (value.rfind("$HOME", 0) == 0) return home / value.substr(value.size() > 5 && value[5] == '/' ? 6 : 5);
        if (!value.empty() && value[0] == '/') return fs::path(value);
    }
    return {};
}

// One argument of an Exec value. Inside double quotes the characters " ` $ and \ take a backslash;
// the value as a whole is a string in which each backslash is itself written twice, so a backslash of
// the path ends up as four and the others are preceded by two. A literal "%" is written "%%".
std::string desktop_exec_quote(const std::string& arg) {
    std::string out = "\"";
    for (char c : arg) {
        if (c == '\\') {
            out += R"(\\\\)";
            continue;
        }
        if (c == '%') {
            out += "%%";
            continue;
        }
        if (c == '"' || c == '`' || c == '$') out += R"(\\)";
        out += c;
    }
    return out + "\"";
}

// The Exec value: the executable and "--hidden". Launchers look the program up before expanding "%%",
// so a path that holds "%" is started through env(1), which receives the expanded path.
std::string autostart_exec(const std::string& executable) {
    std::string quoted = desktop_exec_quote(executable);
    if (executable.find('%') != std::string::npos) return "/usr/bin/env " + quoted + " --hidden";
    return quoted + " --hidden";
}

}  // namespace

fs::path current_executable() {
    std::error_code ec;
    auto path = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : path;
}

Paths xdg_paths(const std::string& app_id) {
    Paths paths;
    paths.home = home_dir();
    paths.config_dir = config_home(paths.home);
    fs::path data_home = env_path("XDG_DATA_HOME");
    if (data_home.empty() && !paths.home.empty()) data_home = paths.home / ".local" / "share";
    if (!data_home.empty()) paths.data_dir = data_home / app_id;

    paths.downloads = user_dir(paths.home, "XDG_DOWNLOAD_DIR");
    if (paths.downloads.empty() && !paths.home.empty()) paths.downloads = paths.home / "Downloads";
    paths.documents = user_dir(paths.home, "XDG_DOCUMENTS_DIR");
    if (paths.documents.empty() && !paths.home.empty()) paths.documents = paths.home / "Documents";

    // Private temporary folder: the user's runtime folder when there is one, else the cache folder.
    fs::path runtime = env_path("XDG_RUNTIME_DIR");
    if (!runtime.empty()) {
        paths.private_tmp = runtime / app_id;
    } else {
        fs::path cache = env_path("XDG_CACHE_HOME");
        if (cache.empty() && !paths.home.empty()) cache = paths.home / ".cache";
        if (!cache.empty()) paths.private_tmp = cache / app_id / "tmp";
    }
    return paths;
}

XdgAutostart::XdgAutostart(std::string app_id, fs::path executable, fs::path config_dir)
    : app_id_(std::move(app_id)), executable_(std::move(executable)), config_dir_(std::move(config_dir)) {}

fs::path XdgAutostart::entry_path() const {
    if (config_dir_.empty()) return {};
    return config_dir_ / "autostart" / (app_id_ + ".desktop");
}

std::expected<bool, std::string> XdgAutostart::is_enabled() {
    fs::path entry = entry_path();
    if (entry.empty()) return std::unexpected("Dossier de configuration introuvable");
    std::ifstream in(entry);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return false;
    }
    return true;
}

std::expected<void, std::string> XdgAutostart::enable() {
    fs::path entry = entry_path();
    if (entry.empty()) return std::unexpected("Dossier de configuration introuvable");
    std::error_code ec;
    fs::create_directories(entry.parent_path(), ec);
    if (ec) return std::unexpected(ec.message());
    std::ostringstream text;
    text << "[Desktop Entry]\n"
         << "Type=Application\n"
         << "Name=Kelvor\n"
         << "Comment=Kelvor — le coffre à échéances du ménage\n"
         << "Exec=" << autostart_exec(executable_.string()) << "\n"
         << "Icon=" << app_id_ << "\n"
         << "Terminal=false\n"
         << "X-GNOME-Autostart-enabled=true\n";
    return write_file_atomic(entry, text.str());
}

std::expected<void, std::string> XdgAutostart::disable() {
    fs::path entry = entry_path();
    if (entry.empty()) return std::unexpected("Dossier de configuration introuvable");
    std::error_code ec;
    fs::remove(entry, ec);
    if (ec) return std::unexpected(ec.message());
    return {};
}

}  // namespace kelvor
