#pragma once
// The tray icon on Linux: a StatusNotifier item through libayatana-appindicator3. An indicator cannot
// report a plain click, so "Ouvrir Kelvor" is the first menu item and the secondary activation (middle
// click on most panels) opens the window too. The urgent count is the indicator's label, the tooltip
// text its title. Every change is carried out on the GTK main thread.
#include <filesystem>
#include <string>

#include "kernel/app_state.h"
#include "platform/ports.h"

typedef struct _AppIndicator AppIndicator;

namespace kelvor::gtk {

class AppIndicatorTray final : public TrayPort {
public:
    // icon_dir: a private folder (created 0700 when missing) where the icon is written for the panel,
    // e.g. the private runtime folder + "/tray".
    AppIndicatorTray(App& app, std::filesystem::path icon_dir);

    std::expected<void, std::string> create(const TrayMenuTexts& menu) override;
    void set_menu(const TrayMenuTexts& menu) override;
    void set_title(const std::string& title) override;
    void set_tooltip(const std::string& tooltip) override;

private:
    void install_menu(const TrayMenuTexts& texts);  // main thread

    App* app_;
    std::filesystem::path icon_dir_;
    AppIndicator* indicator_ = nullptr;  // main thread only; lives as long as the process
};

}  // namespace kelvor::gtk
