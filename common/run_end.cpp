#include "common/run_end.h"

#include <string>

#include "platform/console.h"

void PrintLine(std::string_view text)
{
    std::string line(text);
    line += "\r\n";
    WriteStandardOutput(line.data(), line.size());
}

void EndRun(int status)
{
    EndProcess(status);
}

void FailRun(std::string_view message, int status)
{
    PrintLine(message);
    EndRun(status);
}
