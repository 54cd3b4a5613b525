/*
 * Writes the usage, help and version texts, one PrintLine call per line. The help is put together
 * from both usage texts and the lines OptionHelpLines returns, so an edit to either usage text
 * shows up there too. Nothing is kept between calls, so the functions here need no set order.
 */
#include "app/usage.h"

#include "app/options.h"
#include "common/run_end.h"
#include "platform/tls.h"

#ifndef QUORLEX_VERSION
// Must be a quoted string literal, as PrintVersion joins it to "quorlex " by literal
// concatenation; a bare number would not compile there.
#define QUORLEX_VERSION "0"
#endif

void PrintUsage()
{
    PrintLine("");
    PrintLine("QUORLEX - freeware command-line utility: sends one plain-text e-mail via SMTP");
    PrintLine("");
    PrintLine("QUORLEX you@example.com mail.example.com friend@example.com subject [/d]");
    PrintLine("  [msg_ln1 [msg_ln2 [..]]]");
    PrintLine("");
    PrintLine("  /d   Get message from console (enter a blank line to end)");
    PrintLine("       or use redirected input from a text file (i.e. followed by [< file.txt])");
    PrintLine("");
}

void PrintSubmissionUsage()
{
    PrintLine("quorlex [OPTION ...] SENDER smtps://USER@HOST[:PORT] RECIPIENT SUBJECT");
    PrintLine("  [LINE | /d ...]");
    PrintLine("quorlex [OPTION ...] --message FILE SENDER SERVER [RECIPIENT]");
    PrintLine("  smtp://   EHLO, then STARTTLS (port 587 unless given)");
    PrintLine("  smtps://  TLS from the first byte (port 465 unless given)");
    PrintLine("  USER@     log in as USER (%40 for an @ in it); the secret comes from");
    PrintLine("            QUORLEX_OAUTH2_TOKEN, else QUORLEX_PASSWORD, else the netrc file,");
    PrintLine("            else a prompt, never from the command line");
    PrintLine("");
}

void PrintHelp()
{
    // Both usage texts end with an empty line, which is what separates the sections here.
    PrintUsage();
    PrintSubmissionUsage();
    PrintLine("Options, before the sender (\"--\" ends them):");
    for (const std::string& line : OptionHelpLines()) {
        PrintLine(line);
    }
    PrintLine("");
    PrintLine("See man quorlex for the rest.");
    PrintLine("");
}

void PrintVersion()
{
    PrintLine("quorlex " QUORLEX_VERSION);
    PrintLine("TLS: " + TlsLibraryName());
}
