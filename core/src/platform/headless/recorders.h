#pragma once
// Ports for the headless driver and the tests: each records what it is asked as one JSON line.
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "platform/ports.h"

namespace kelvor {

// Serialised JSON-lines output.
class LineWriter {
public:
    explicit LineWriter(std::function<void(const std::string&)> sink) : sink_(std::move(sink)) {}
    void write(const Json& line);
    void write_text(const std::string& line);

private:
    std::mutex mutex_;
    std::function<void(const std::string&)> sink_;
};

struct HeadlessOptions {
    std::optional<std::string> machine_id;      // KELVOR_MACHINE_ID
    std::optional<std::string> host_name;       // KELVOR_HOST_NAME
    std::optional<std::string> folder_answer;   // KELVOR_FOLDER_ANSWER: the folder the picker "chooses"
    std::optional<std::string> ocr_answer;      // KELVOR_OCR_ANSWER: the text recognition "reads"
    bool notifications_refused = false;         // KELVOR_NOTIFY_FAIL=1
};

// Builds the recording ports; autostart is the real XDG entry (under the given XDG_CONFIG_HOME).
Ports headless_ports(LineWriter& out, const HeadlessOptions& options, const std::string& app_id, const Paths& paths);

}  // namespace kelvor
