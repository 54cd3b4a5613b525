// The options, before the sender:
//
//   quorlex [OPTION ...] SENDER SERVER RECIPIENT SUBJECT [LINE ...] [/d]
//
// which there are, how they are taken off the command line, --help and
// --version. What they hold goes into the record of common/options.h.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/options.h"

// Takes the options off the front of words: every word from the first, for
// as long as each begins with '-', up to the first that does not, or up to
// "--", which is taken too and ends them. A short option's value is the
// next word; a long one's the next word, or what follows '=' in its own.
// Fills options and taken (the words the options took) and returns true;
// returns false with refusal (one line, without its CR LF) for an option it
// does not know, one without its value, a value given to one that takes
// none, or a header line that is not "Name: value" with a field name the
// program leaves to the user and a value without line breaks.
bool ParseOptions(const std::vector<std::string_view>& words, CommandOptions& options, std::size_t& taken,
                  std::string& refusal);

// One line for each option, as --help shows them.
std::vector<std::string> OptionHelpLines();
