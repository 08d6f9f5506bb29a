/*
 * Turns the buttons a page asks for into labels, the answers that belong to them position by
 * position, and the answer for a dialog closed unanswered.
 */
#include "shell/plugins/message_buttons.h"

#include <string_view>

namespace vorda::shell::plugins {
namespace {

struct Kind {
  std::string_view name;
  std::vector<std::string> answers;
};

// The standard buttons; shown as their answers are, but for OK.
const Kind kKinds[] = {
    {"Ok", {"Ok"}},
    {"OkCancel", {"Ok", "Cancel"}},
    {"YesNo", {"Yes", "No"}},
    {"YesNoCancel", {"Yes", "No", "Cancel"}},
};

std::string shown_text(const std::string& answer) { return answer == "Ok" ? "OK" : answer; }

}  // namespace

MessageButtons message_buttons(const json::Json& buttons) {
  MessageButtons out;
  if (buttons.is_object()) {
    // Custom labels: the answer is the label itself.
    for (const char* key : {"yes", "ok", "no", "cancel"}) {
      // Taken in this fixed order, whatever the object's: {cancel: "Back", ok: "Save"} shows Save,
      // then Back.
      auto it = buttons.find(key);
      if (it != buttons.end() && it->is_string()) out.shown.push_back(*it);
    }
    out.answers = out.shown;
  }
  // Also reached by an object without a usable label, so the lists are never empty and back()
  // below is valid; with YesNo, closing answers "No".
  if (out.shown.empty()) {
    const Kind* kind = &kKinds[0];
    for (const auto& k : kKinds)
      if (buttons.is_string() && buttons.get<std::string>() == k.name) kind = &k;
    out.answers = kind->answers;
    for (const auto& a : out.answers) out.shown.push_back(shown_text(a));
  }
  out.closed = out.answers.back();
  return out;
}

}  // namespace vorda::shell::plugins
