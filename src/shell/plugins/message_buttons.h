#pragma once
// The buttons of a message dialog as pages ask for them: "Ok", "OkCancel", "YesNo",
// "YesNoCancel", or an object of custom labels ({ok, cancel} or {yes, no, cancel}).

#include <string>
#include <vector>

#include "support/json.h"

namespace vorda::shell::plugins {

struct MessageButtons {
  std::vector<std::string> shown;    // the labels on the buttons, first to last
  std::vector<std::string> answers;  // what the page gets for each
  std::string closed;                // what the page gets when the dialog closes unanswered
};

// Unknown kinds show a single OK button.
MessageButtons message_buttons(const json::Json& buttons);

}  // namespace vorda::shell::plugins
