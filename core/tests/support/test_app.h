/*
 * Builds an App whose ports write JSON lines into a locked list, with its folders placed under one
 * temporary folder. A test constructs it, calls start() to run setup_core, then uses db() and the
 * copies returned by recorded() and events(). Calling clear() between steps makes a later read
 * cover just the lines since then.
 */
#pragma once
// An application handle on a fresh data folder with the recording ports; what the ports record is kept
// as JSON lines for the test to read.
#include <mutex>
#include <string>
#include <vector>

#include "build_config.h"
#include "wiring/startup.h"
#include "platform/headless/recorders.h"
#include "support/temp_dir.h"

namespace kelvor::testing {

class TestApp {
public:
    TestApp()
        : writer_([this](const std::string& line) {
              std::lock_guard lock(mutex_);
              lines_.push_back(Json::parse(line));
          }) {
        app.paths.home = dir.path() / "home";
        app.paths.data_dir = dir.path() / "data";
        app.paths.downloads = app.paths.home / "Downloads";
        app.paths.documents = app.paths.home / "Documents";
        app.paths.config_dir = dir.path() / "config";
        app.paths.private_tmp = dir.path() / "private";
        HeadlessOptions options;
        options.machine_id = "test-machine";
        app.ports = headless_ports(writer_, options, build::APP_ID, app.paths);
    }

    // Runs the real start-up without the loops.
    void start() {
        auto ok = setup_core(app, false);
        // Ends the test here with the start-up's own error instead of letting it go on half set
        // up.
        if (!ok) throw std::runtime_error(ok.error());
    }

    sqlite3* db() { return app.state->db.get(); }

    std::vector<Json> recorded(const std::string& port) {
        std::lock_guard lock(mutex_);
        std::vector<Json> out;
        for (const auto& line : lines_) {
            if (line.contains("port") && line["port"] == port) out.push_back(line);
        }
        return out;
    }
    std::vector<Json> events() {
        std::lock_guard lock(mutex_);
        std::vector<Json> out;
        for (const auto& line : lines_) {
            if (line.contains("event")) out.push_back(line);
        }
        return out;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

    // Declared before app, so the folder is removed only after app is destroyed.
    TempDir dir;
    App app;

private:
    // The mutex and the list come before writer_, whose callback uses both: members are built in
    // declaration order.
    std::mutex mutex_;
    std::vector<Json> lines_;
    LineWriter writer_;
};

}  // namespace kelvor::testing
