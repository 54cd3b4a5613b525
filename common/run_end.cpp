/*
 * Writes message lines in one call and ends the run, with the status line cleared off standard
 * error before either.
 */
#include "common/run_end.h"

#include <string>

#include "common/status_line.h"
#include "platform/console.h"

void PrintLine(std::string_view text)
{
    ClearStatusLine();
    std::string line(text);
    line += "\r\n";
    WriteStandardOutput(line.data(), line.size());
}

void EndRun(int status)
{
    ClearStatusLine();
    EndProcess(status);
}

void FailRun(std::string_view message, int status)
{
    PrintLine(message);
    EndRun(status);
}
