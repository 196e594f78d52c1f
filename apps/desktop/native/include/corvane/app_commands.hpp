#pragma once

#include <memory>

#include "corvane/commands.hpp"

namespace corvane {

class App;

// The commands' host over the running application and its registered service. It may be made
// before the service is registered; commands that need the service say so until then.
[[nodiscard]] std::shared_ptr<commands::Host> make_command_host(App& app);

// Gives both windows' bridges the dispatcher over this host.
void connect_bridges(App& app, std::shared_ptr<commands::Host> host);

}  // namespace corvane
