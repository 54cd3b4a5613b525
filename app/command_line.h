// The command line: the splitter of a raw command line into words, the
// checks made before anything is opened, the usage text and the entry
// routine.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/arguments.h"
#include "common/connection_state.h"

// Splits a raw command line into words: runs of bytes 1 to 32 separate words;
// a double quote opens a stretch, to the next double quote or the end of the
// line, whose bytes all belong to the word; the quotes themselves are dropped;
// a backslash is an ordinary byte; a pair of double quotes at the start of a
// word is skipped with the separators behind it. Words are taken whole,
// whatever their length. The first word is the program name.
std::vector<std::string> SplitCommandLine(std::string_view line);

// Takes the arguments from the platform: the raw command line where there is
// one, else argv; in the submission form the Unicode command line where
// there is one, and the text is then UTF-8. The program name is not kept.
void LoadArguments(int argc, char** argv);

// The usage text of a run with fewer than two arguments: the classic form.
void PrintUsage();

// For --help, after the usage text: the submission form, its schemes and
// where a login's secret comes from.
void PrintSubmissionUsage();

// Ends the run with ExitUsage when the sender, the recipient or the subject
// would break the protocol (a CR or LF byte, or a line over its limit), or
// the server argument is of no form that is taken; else puts the server into
// state.
void CheckArguments(ConnectionState& state);

// The entry routine, once the arguments are loaded: the usage text, or one
// mail exchange. Ends the process.
[[noreturn]] void RunProgram();
