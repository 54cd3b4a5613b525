// The command-line arguments by position, counted from 1, the program name
// not counted. Loaded once by the entry routine; read by every part.
#pragma once

#include <string>
#include <vector>

// Replaces the arguments (the program name not included).
void SetArguments(std::vector<std::string> words);

// Takes the first count arguments away (the options): Argument(1) is the
// one after them from then on.
void DropArguments(int count);

int ArgumentCount();

// Argument n, counted from 1; the empty text past the last one. The text
// stays where it is for the rest of the run.
const std::string& Argument(int n);
