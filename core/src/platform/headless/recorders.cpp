/*
 * Builds the set of ports that runs without a desktop. Most calls become a JSON object handed to
 * one shared LineWriter, whose mutex keeps lines from different threads whole. Questions the
 * desktop would put to the user are answered from HeadlessOptions, secrets live in a map for as
 * long as the port does, and autostart and the machine identity use the ordinary Linux classes.
 * The recording ports hold a reference to the writer, so it has to outlive the Ports and their
 * copies.
 */
#include "platform/headless/recorders.h"

#include <map>

#include "system/identity.h"
#include "platform/xdg.h"

namespace kelvor {

void LineWriter::write(const Json& line) {
    // Serialised before the lock is taken, so threads wait for each other only while the sink
    // runs.
    std::string text = to_text(line);
    std::lock_guard lock(mutex_);
    // The sink runs with the mutex held: a sink that wrote to this same writer would deadlock,
    // because std::mutex is not recursive.
    sink_(text);
}

// Passes ready-made text through the same mutex as write(), so the two cannot interleave. The text
// is not checked: keeping it to one line of JSON is up to the caller.
void LineWriter::write_text(const std::string& line) {
    std::lock_guard lock(mutex_);
    sink_(line);
}

namespace {

struct RecordingEvents final : EventPort {
    explicit RecordingEvents(LineWriter& out) : out(out) {}
    void emit(const std::string& name, const Json& payload) override {
        out.write(Json{{"event", name}, {"payload", payload}});
    }
    LineWriter& out;
};

struct RecordingWindow final : WindowPort {
    explicit RecordingWindow(LineWriter& out) : out(out) {}
    // Stays true even after hide(), since no window state is kept here.
    bool exists() override { return true; }
    void unminimize() override { record("unminimize"); }
    void show() override { record("show"); }
    void focus() override { record("focus"); }
    void hide() override { record("hide"); }
    // Shared by the four actions: show() gives an object with port "window" and action "show".
    void record(const char* action) { out.write(Json{{"port", "window"}, {"action", action}}); }
    LineWriter& out;
};

struct RecordingOpener final : OpenerPort {
    explicit RecordingOpener(LineWriter& out) : out(out) {}
    std::expected<void, std::string> open(const std::string& target) override {
        out.write(Json{{"port", "open"}, {"target", target}});
        return {};
    }
    LineWriter& out;
};

struct RecordingNotifier final : NotifierPort {
    RecordingNotifier(LineWriter& out, bool refuse) : out(out), refuse(refuse) {}
    std::expected<void, std::string> deliver(const std::string& title, const std::string& body) override {
        out.write(Json{{"port", "notify"}, {"title", title}, {"body", body}});
        // The request is recorded before the refusal, so the output shows a notification that
        // failed as well as one that went through.
        if (refuse) return std::unexpected("refusée");
        return {};
    }
    LineWriter& out;
    bool refuse;
};

struct RecordingTray final : TrayPort {
    explicit RecordingTray(LineWriter& out) : out(out) {}
    std::expected<void, std::string> create(const TrayMenuTexts& menu) override {
        // The texts go out in the fixed order open, check, quit, the same as in set_menu.
        out.write(Json{{"port", "tray"}, {"action", "create"}, {"menu", {menu.open, menu.check, menu.quit}}});
        return {};
    }
    void set_menu(const TrayMenuTexts& menu) override {
        out.write(Json{{"port", "tray"}, {"action", "menu"}, {"menu", {menu.open, menu.check, menu.quit}}});
    }
    void set_title(const std::string& title) override {
        out.write(Json{{"port", "tray"}, {"action", "title"}, {"title", title}});
    }
    void set_tooltip(const std::string& tooltip) override {
        out.write(Json{{"port", "tray"}, {"action", "tooltip"}, {"tooltip", tooltip}});
    }
    LineWriter& out;
};

struct RecordingBadge final : BadgePort {
    explicit RecordingBadge(LineWriter& out) : out(out) {}
    void set_count(int64_t count) override { out.write(Json{{"port", "badge"}, {"count", count}}); }
    LineWriter& out;
};

struct ScriptedFolderPicker final : FolderPickerPort {
    ScriptedFolderPicker(LineWriter& out, std::optional<std::string> answer) : out(out), answer(std::move(answer)) {}
    std::optional<std::filesystem::path> pick_folder(const std::string& title) override {
        out.write(Json{{"port", "folder_picker"}, {"title", title}});
        // A missing answer and an empty one both count as a cancelled dialog; the request has been
        // recorded by then either way.
        if (!answer || answer->empty()) return std::nullopt;
        return std::filesystem::path(*answer);
    }
    LineWriter& out;
    std::optional<std::string> answer;
};

struct MemorySecrets final : SecretPort {
    std::expected<std::optional<std::string>, std::string> find(const std::string& account) override {
        std::lock_guard lock(mutex);
        auto it = items.find(account);
        // An unknown account is a success holding an empty optional, not an error, as with the
        // Secret Service store.
        if (it == items.end()) return std::optional<std::string>();
        return std::optional<std::string>(it->second);
    }
    std::expected<void, std::string> store(const std::string& account, const std::string& secret) override {
        std::lock_guard lock(mutex);
        // Replaces the secret already held for the account, if there is one. No line is written,
        // so secrets do not show up in the recorded output.
        items[account] = secret;
        return {};
    }
    std::expected<void, std::string> remove(const std::string& account) override {
        std::lock_guard lock(mutex);
        // Erasing an account that is not there does nothing and still succeeds.
        items.erase(account);
        return {};
    }
    std::mutex mutex;
    std::map<std::string, std::string> items;
};

struct ScriptedOcr final : OcrPort {
    explicit ScriptedOcr(std::optional<std::string> answer) : answer(std::move(answer)) {}
    std::expected<std::string, std::string> recognize(const std::vector<unsigned char>&) override {
        // Only a missing answer is an error; an empty string is returned as a successful
        // recognition that found no text. The image itself is ignored.
        if (!answer) return std::unexpected("Reconnaissance de texte indisponible");
        return *answer;
    }
    std::optional<std::string> answer;
};

}  // namespace

Ports headless_ports(LineWriter& out, const HeadlessOptions& options, const std::string& app_id, const Paths& paths) {
    Ports ports;
    ports.events = std::make_shared<RecordingEvents>(out);
    ports.window = std::make_shared<RecordingWindow>(out);
    // Not a recorder: enabling and disabling really write and delete the entry under
    // paths.config_dir, so that folder decides what a run touches.
    ports.autostart = std::make_shared<XdgAutostart>(app_id, current_executable(), paths.config_dir);
    ports.opener = std::make_shared<RecordingOpener>(out);
    ports.notifier = std::make_shared<RecordingNotifier>(out, options.notifications_refused);
    ports.tray = std::make_shared<RecordingTray>(out);
    ports.badge = std::make_shared<RecordingBadge>(out);
    ports.folder_picker = std::make_shared<ScriptedFolderPicker>(out, options.folder_answer);
    ports.secrets = std::make_shared<MemorySecrets>();
    ports.ocr = std::make_shared<ScriptedOcr>(options.ocr_answer);
    // An override that is not set falls back to the real identity of the computer.
    ports.machine = std::make_shared<LinuxMachine>(options.machine_id, options.host_name);
    LineWriter* writer = &out;
    // Only records the code and returns; ending the process is left to whoever reads the line or
    // drives the run. The lambda copies a pointer, which stays valid after this function returns
    // as long as the writer lives.
    ports.quit = [writer](int code) { writer->write(Json{{"port", "quit"}, {"code", code}}); };
    return ports;
}

}  // namespace kelvor
