#include "main/localfile.h"

namespace vorda::startup {

// Until file serving is built, the scheme answers as while the data root is unresolved.
shell::SchemeResponse handle_localfile_request(shell::App&, const shell::SchemeRequest&) {
  return {503, {{"Access-Control-Allow-Origin", "*"}}, ""};
}

}  // namespace vorda::startup
