#pragma once
// The secret store port on the Secret Service (GNOME Keyring, KWallet…) through libsecret: one item per
// account, schema named after the application identifier, attribute "account".
#include <chrono>
#include <memory>
#include <string>

#include "platform/ports.h"

namespace kelvor {

// Each call gives up after `timeout` (a keyring that waits for a prompt nobody answers).
std::shared_ptr<SecretPort> make_secret_service_store(const std::string& app_id,
                                                      std::chrono::seconds timeout = std::chrono::seconds(20));

}  // namespace kelvor
