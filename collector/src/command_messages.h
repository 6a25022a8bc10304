// The collector's messages for what a user typed, in the admin tool's terms:
// the option, the rule broken and its range in words, the nearest valid name.
#pragma once

#include <CLI/CLI.hpp>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace pq640collect {

// "; did you mean \"every\"?" when one of `known` is near `typed`, else "".
std::string DidYouMean(std::string_view typed, const std::set<std::string>& known);

// Why `text` is not a local time argument, or "" when it is one. A text of
// the right form naming a day or time that does not exist is called
// impossible, with the part that is out of range; anything else is a wrong
// form, with the forms accepted.
std::string TimeArgumentProblem(std::string_view text);

// The message for an --terminal that neither the config nor the store
// knows, listing the ones they do.
std::string UnknownTerminalMessage(const std::string& name, const std::set<std::string>& known);

// --after: a whole number from 0 up, named as a sequence number.
CLI::Validator SequenceNumber();

}  // namespace pq640collect
