// kelvor: the desktop application.
#include <cstring>
#include <string>
#include <vector>

#include "platform/gtk/shell.h"

int main(int argc, char** argv) {
    kelvor::gtk::RunOptions options;
    for (int i = 0; i < argc; ++i) options.args.emplace_back(argv[i]);
#ifdef KELVOR_ALLOW_AUTOMATION
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--automation") == 0) options.automation = true;
    }
#endif
    return kelvor::gtk::run(options);
}
