#pragma once
// The desktop application: GtkApplication with one window holding the web view of the embedded
// interface, the command bridge, and the Linux implementations of the ports.
#include <string>
#include <vector>

namespace kelvor::gtk {

struct RunOptions {
    std::vector<std::string> args;  // the process arguments, argv[0] included
    bool automation = false;        // let WebKitWebDriver drive the window (test builds only)
};

// Runs the application; returns the process exit code.
int run(const RunOptions& options);

}  // namespace kelvor::gtk
