#pragma once
// Every operating-system service the core uses, as an interface. The desktop build implements them
// with GTK and friends (platform/gtk), the headless driver and the tests with recorders
// (platform/headless).
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/json.h"

namespace kelvor {

// Events to the interface ("alerts-updated", "data-changed", …).
struct EventPort {
    virtual ~EventPort() = default;
    virtual void emit(const std::string& name, const Json& payload) = 0;
};

// The main window "main".
struct WindowPort {
    virtual ~WindowPort() = default;
    virtual bool exists() = 0;
    virtual void unminimize() = 0;
    virtual void show() = 0;
    virtual void focus() = 0;
    virtual void hide() = 0;
};

// Start at login.
struct AutostartPort {
    virtual ~AutostartPort() = default;
    virtual std::expected<bool, std::string> is_enabled() = 0;
    virtual std::expected<void, std::string> enable() = 0;
    virtual std::expected<void, std::string> disable() = 0;
};

// Opens a file or an address with the user's default application; waits until the handler is launched.
struct OpenerPort {
    virtual ~OpenerPort() = default;
    virtual std::expected<void, std::string> open(const std::string& target) = 0;
};

// Desktop notifications.
struct NotifierPort {
    virtual ~NotifierPort() = default;
    virtual std::expected<void, std::string> deliver(const std::string& title, const std::string& body) = 0;
};

// Tray icon with its menu; `title` is the short label next to the icon (the urgent count).
struct TrayMenuTexts {
    std::string open, check, quit;
};
struct TrayPort {
    virtual ~TrayPort() = default;
    virtual std::expected<void, std::string> create(const TrayMenuTexts& menu) = 0;
    virtual void set_menu(const TrayMenuTexts& menu) = 0;
    virtual void set_title(const std::string& title) = 0;
    virtual void set_tooltip(const std::string& tooltip) = 0;
};

// Launcher badge with a count (0 clears it).
struct BadgePort {
    virtual ~BadgePort() = default;
    virtual void set_count(int64_t count) = 0;
};

// Folder chooser dialog; nullopt when the user cancels.
struct FolderPickerPort {
    virtual ~FolderPickerPort() = default;
    virtual std::optional<std::filesystem::path> pick_folder(const std::string& title) = 0;
};

// The user's secret store (one generic item per account name).
struct SecretPort {
    virtual ~SecretPort() = default;
    virtual std::expected<std::optional<std::string>, std::string> find(const std::string& account) = 0;
    virtual std::expected<void, std::string> store(const std::string& account, const std::string& secret) = 0;
    virtual std::expected<void, std::string> remove(const std::string& account) = 0;
};

// Text recognition of an image.
struct OcrPort {
    virtual ~OcrPort() = default;
    virtual std::expected<std::string, std::string> recognize(const std::vector<unsigned char>& image) = 0;
};

// Folders of the user and of the application.
struct Paths {
    std::filesystem::path data_dir;     // application data folder (XDG data home / app id)
    std::filesystem::path home;         // the user's home folder
    std::filesystem::path config_dir;   // the user's configuration folder (XDG config home)
    std::filesystem::path downloads;    // user Downloads folder (may be empty when unknown)
    std::filesystem::path documents;    // user Documents folder (may be empty when unknown)
    std::filesystem::path private_tmp;  // per-user private temporary folder (0700), for the updater and documents
};

// Which computer this is.
struct MachinePort {
    virtual ~MachinePort() = default;
    virtual std::string machine_id() = 0;
    virtual std::string host_name() = 0;
};

struct Ports {
    std::shared_ptr<EventPort> events;
    std::shared_ptr<WindowPort> window;
    std::shared_ptr<AutostartPort> autostart;
    std::shared_ptr<OpenerPort> opener;
    std::shared_ptr<NotifierPort> notifier;
    std::shared_ptr<TrayPort> tray;
    std::shared_ptr<BadgePort> badge;
    std::shared_ptr<FolderPickerPort> folder_picker;
    std::shared_ptr<SecretPort> secrets;
    std::shared_ptr<OcrPort> ocr;
    std::shared_ptr<MachinePort> machine;
    // Asks the event loop to end the process with the given code.
    std::function<void(int)> quit;
};

}  // namespace kelvor
