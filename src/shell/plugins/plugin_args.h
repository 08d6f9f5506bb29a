#pragma once
// What every plugin operation does with its call: read the page's arguments and answer.

#include <optional>
#include <string>

#include "shell/ipc.h"
#include "shell/resources.h"
#include "support/json.h"

namespace vorda::shell::plugins {

const json::Json& args_of(const Call& call);
// A text argument, or the fallback when it is missing or not a text.
std::string text_arg(const Call& call, const char* key, std::string fallback = {});
std::optional<std::string> optional_text(const Call& call, const char* key);
bool bool_arg(const Call& call, const char* key, bool fallback);
// The argument, or null when it is missing.
json::Json value_arg(const Call& call, const char* key);
// The resource number under `key` ("rid"), or nullopt when it is not one.
std::optional<ResourceId> rid_arg(const Call& call, const char* key = "rid");

void answer(const Call& call, const json::Json& value);
void answer_status(const Call& call, const Status& status);
std::string unknown_resource_text(const Call& call, const char* key = "rid");

}  // namespace vorda::shell::plugins
