#pragma once
// The links rule: the addresses that the desktop's own handlers may open for the program (its
// browser, mail and phone programs), never files or programs. Used by the links plugin and by
// the windows, whose web views hand web addresses to the browser instead of loading them.

#include <string_view>

#include "support/result.h"

namespace vorda::shell::gtk {

// An http, https, mailto or tel address.
bool openable(std::string_view url);

// Opens `url` with the desktop's default handler; refuses what is not openable.
Status open_link(std::string_view url);

}  // namespace vorda::shell::gtk
