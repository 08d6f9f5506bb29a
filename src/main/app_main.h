#pragma once

namespace vorda::startup {

// The program's entry: logging, the shell, the managed states, the handlers, the context, and
// then the shell's event loop until the application exits.
int app_main(int argc, char** argv);

}  // namespace vorda::startup
