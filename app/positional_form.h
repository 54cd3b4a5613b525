// The positional command line:
//
//   quorlex [OPTION ...] SENDER SERVER RECIPIENT SUBJECT [LINE ...] [/d]
//   quorlex [OPTION ...] --message FILE SENDER SERVER [RECIPIENT]
//
// its options taken off the front, the usage text with fewer than two
// arguments, --help and --version; then the run.
#pragma once

// Takes the options off the arguments, so that Argument(1) is the sender.
// A refusal ends the run with ExitUsage; --help and --version print their
// text and end it with ExitOk.
void TakeOptions();

[[noreturn]] void RunPositionalForm();
