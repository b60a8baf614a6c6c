// JSON output through nlohmann-json, with the two conversions the tool's
// texts need: names from outside made valid UTF-8, floats written in their
// shortest form.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace plughost {

// `text` as valid UTF-8: bytes that are not part of a UTF-8 sequence are
// taken as Latin-1 characters.
std::string jsonText(const std::string &text);
// A float as the double that prints in the float's shortest form (0.1f
// gives 0.1, not 0.10000000149011612), or null when it is not finite.
nlohmann::ordered_json jsonNumberValue(float value);

} // namespace plughost
