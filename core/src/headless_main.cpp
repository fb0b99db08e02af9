// kelvor-headless: the application's start-up and commands with recording ports, driven by JSON lines
// on standard input (tests and end-to-end runs without a display).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "build_config.h"
#include "lib/clock.h"
#include "wiring/dispatcher.h"
#include "system/shell_services.h"
#include "wiring/startup.h"
#include "kernel/threads.h"
#include "platform/xdg.h"
#include "platform/headless/recorders.h"
#include "ocr/recognizer.h"

using namespace kelvor;

namespace {
// Keeps an unset variable apart from an empty one: an empty KELVOR_OCR_ANSWER still counts as a
// scripted answer and keeps the real recogniser out.
std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}
}  // namespace

int main(int argc, char** argv) {
    // As the application: the version built in, and nothing started.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("%s\n", build::APP_VERSION);
        return 0;
    }
    bool loops = false;
    // Never deleted: the normal end and a quit both leave through _Exit, so background work cannot
    // see it destroyed.
    auto* app = new App();
    for (int i = 0; i < argc; ++i) {
        app->args.emplace_back(argv[i]);
        if (std::strcmp(argv[i], "--loops") == 0) loops = true;
    }
    // The clock is fixed before setup_core, so start-up already sees the chosen time. An
    // unreadable value exits with 2, a failed start-up with 1.
    if (auto now = env("KELVOR_NOW")) {
        auto fixed = parse_local_time(*now);
        if (!fixed) {
            std::fprintf(stderr, "KELVOR_NOW invalide : %s\n", now->c_str());
            return 2;
        }
        set_fixed_clock(*fixed);
    }

    auto* out = new LineWriter([](const std::string& line) {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
        // Output to a pipe is buffered in blocks, so without this flush a driver waiting for a
        // reply could wait forever.
        std::fflush(stdout);
    });
    HeadlessOptions options;
    options.machine_id = env("KELVOR_MACHINE_ID");
    options.host_name = env("KELVOR_HOST_NAME");
    options.folder_answer = env("KELVOR_FOLDER_ANSWER");
    options.ocr_answer = env("KELVOR_OCR_ANSWER");
    // Only the exact value "1" refuses notifications; "true", an empty value or an unset variable
    // does not.
    options.notifications_refused = env("KELVOR_NOTIFY_FAIL").value_or("") == "1";
    app->paths = xdg_paths(build::APP_ID);
    app->ports = headless_ports(*out, options, build::APP_ID, app->paths);
    // A quit (after an installed update) ends the driver with its code, once recorded.
    app->ports.quit = [record = app->ports.quit](int code) {
        // record holds the port installed by headless_ports, captured before this lambda took its
        // place, so the call does not recurse.
        record(code);
        std::fflush(stdout);
        // _Exit runs no destructors and flushes no streams, hence the explicit flush before it.
        std::_Exit(code);
    };
    // The real recogniser unless a test scripts what it reads.
    if (!options.ocr_answer) app->ports.ocr = make_tesseract_ocr();

    if (auto ok = setup_core(*app, loops); !ok) {
        std::fprintf(stderr, "%s\n", ok.error().c_str());
        return 1;
    }

    auto* bridge = new CommandBridge(*app);
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        auto parsed = read_json(line);
        // Unparsable text becomes a null value, so it gets the same error reply as valid JSON that
        // is not an object, such as [1].
        Json request = parsed ? std::move(*parsed) : Json();
        if (!request.is_object()) {
            out->write(Json{{"id", nullptr}, {"ok", false}, {"error", "Requête illisible"}});
            continue;
        }
        Json id = request.contains("id") ? request["id"] : Json(nullptr);
        // A missing or non-string cmd becomes an empty string here, which avoids a type error from
        // get.
        std::string cmd = request.contains("cmd") && request["cmd"].is_string() ? request["cmd"].get<std::string>() : "";
        Json args = request.contains("args") ? request["args"] : Json::object();
        // Captures by value because the bridge may reply after this loop iteration has ended and
        // its id is gone.
        auto respond = [out, id](Reply reply) {
            if (reply) out->write_text(object_text_with(Json{{"id", id}, {"ok", true}}, "value", *reply));
            else out->write(Json{{"id", id}, {"ok", false}, {"error", reply.error()}});
        };
        // rfind from position 0 tests for the prefix only; its 6 characters are then cut, so
        // "shell:x" asks for service "x".
        if (cmd.rfind("shell:", 0) == 0) {
            auto reply = run_shell_service(*app, cmd.substr(6), args);
            respond(reply ? std::move(*reply) : Reply(std::unexpected(unknown_command_text(cmd))));
            continue;
        }
        bridge->submit(cmd, args, respond);
    }
    // Commands are waited for first, since one still running could ask for a refresh that the next
    // wait must cover.
    bridge->wait_idle();
    wait_for_refreshes();
    std::fflush(stdout);
    std::_Exit(0);
}
