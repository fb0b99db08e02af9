/*
 * Takes one interface command from its JSON arguments to a single reply. run_command builds the
 * plan, with Args throwing on a missing or ill-typed value, and execute_plan then carries it out.
 * A returned error or a standard exception becomes the reply's error text, and the steps after it
 * are skipped.
 */
#include "kernel/commands.h"

#include <exception>
#include <fmt/format.h>

#include "kernel/threads.h"

namespace kelvor {

[[noreturn]] void Args::fail(const char* key, const std::string& reason) const {
    throw ArgumentError(fmt::format("Argument « {} » invalide pour la commande « {} » : {}", key, command_, reason));
}

const Json& Args::value(const char* key) const {
    if (!args_.is_object() || !args_.contains(key)) {
        throw ArgumentError(fmt::format("Argument « {} » manquant pour la commande « {} »", key, command_));
    }
    return args_.at(key);
}

int64_t Args::integer(const char* key) const {
    const Json& v = value(key);
    if (v.is_number_integer()) {
        // Unsigned values count as integers too, so 9223372036854775808 gets this far and is
        // refused here instead of turning negative in the conversion.
        if (v.is_number_unsigned() && v.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) {
            fail(key, "entier hors limites");
        }
        return v.get<int64_t>();
    }
    fail(key, fmt::format("entier attendu, reçu {}", v.type_name()));
}

std::string Args::text(const char* key) const {
    const Json& v = value(key);
    if (!v.is_string()) fail(key, fmt::format("texte attendu, reçu {}", v.type_name()));
    return v.get<std::string>();
}

std::string unknown_command_text(const std::string& name) { return fmt::format("Commande introuvable : {}", name); }

Reply execute_plan(App& app, const Plan& plan) {
    try {
        Json value = nullptr;
        if (plan.db_work) {
            if (!app.state) return std::unexpected(DB_UNAVAILABLE);
            // The guard lives only in this block, so the mutex, which is not recursive, is free
            // again before plan.after runs.
            auto guard = lock_database(*app.state);
            if (!guard) return std::unexpected(guard.error());
            // An exception from db_work unwinds the guard and marks the state failed for later
            // commands; a returned error does not.
            auto result = plan.db_work(guard->db());
            if (!result) return result;
            value = std::move(*result);
        }
        if (plan.after) {
            auto result = plan.after(app, std::move(value));
            if (!result) return result;
            value = std::move(*result);
        }
        if (plan.refresh) start_background_refresh(app);
        return value;
    } catch (const std::exception& error) {
        return std::unexpected(std::string(error.what()));
    } catch (...) {
        return std::unexpected(std::string("Erreur inattendue"));
    }
}

Reply run_command(App& app, const CommandSpec& spec, const Json& args) {
    Plan plan;
    try {
        Args reader(spec.name, args);
        plan = spec.plan(app, reader);
    } catch (const std::exception& error) {
        return std::unexpected(std::string(error.what()));
    }
    return execute_plan(app, plan);
}

}  // namespace kelvor
