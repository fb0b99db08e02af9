// kelvor: the desktop application.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "build_config.h"
#include "platform/gtk/shell.h"

int main(int argc, char** argv) {
    // "kelvor --version" prints the version built in and starts nothing (the packaging script checks it).
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("%s\n", kelvor::build::APP_VERSION);
        return 0;
    }
    kelvor::gtk::RunOptions options;
    for (int i = 0; i < argc; ++i) options.args.emplace_back(argv[i]);
#ifdef KELVOR_ALLOW_AUTOMATION
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--automation") == 0) options.automation = true;
    }
#endif
    return kelvor::gtk::run(options);
}
