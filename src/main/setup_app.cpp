#include "main/setup_app.h"

#include "data_dir/startup.h"

namespace vorda::startup {

Status setup_app(shell::App& app) {
  if (auto s = data_dir::start(app); !s) return s;
  return {};
}

}  // namespace vorda::startup
