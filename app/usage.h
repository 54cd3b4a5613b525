// What the program tells of itself: the usage text, --help and --version.
#pragma once

// The usage text of no arguments.
void PrintUsage();

// The lines of --help after the usage text: the submission form's usage,
// what smtp:// and smtps:// do, where a login's secret comes from.
void PrintSubmissionUsage();

// The usage text, the submission form's lines, then one line for each
// option, and where the rest is.
void PrintHelp();

// "quorlex VERSION" and the TLS library in use.
void PrintVersion();
