// The command line: the splitter of a raw command line into words, the
// arguments taken from the platform, and the entry routine, which starts
// the run in the way the program was called (app/positional_form.h,
// app/sendmail_form.h).
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Splits a raw command line into words: runs of bytes 1 to 32 separate words;
// a double quote opens a stretch, to the next double quote or the end of the
// line, whose bytes all belong to the word; the quotes themselves are dropped;
// a backslash is an ordinary byte; a pair of double quotes at the start of a
// word is skipped with the separators behind it. Words are taken whole,
// whatever their length. The first word is the program name.
std::vector<std::string> SplitCommandLine(std::string_view line);

// Takes the arguments from the platform: the raw command line where there is
// one, else argv; in the submission form, --authorize and the sendmail
// command line the Unicode command line where there is one, and the text is
// then UTF-8. The program name is kept apart (ProgramName).
void LoadArguments(int argc, char** argv);

// The name the program was started by, as the command line gives it.
const std::string& ProgramName();

// The entry routine, once the arguments are loaded: the sendmail command
// line or the positional one. Ends the process.
[[noreturn]] void RunProgram();
