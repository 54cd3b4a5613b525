#include "common/status_line.h"

#include <string>

#include "platform/console.h"

namespace {

// Characters of the line drawn last; 0: none is drawn.
std::size_t Drawn = 0;

}  // namespace

void DrawStatusLine(std::string_view text)
{
    std::string line = "\r";
    line += text;
    if (text.size() < Drawn) {
        line.append(Drawn - text.size(), ' ');  // over the end of a longer line
    }
    WriteStandardError(line.data(), line.size());
    Drawn = text.size() > Drawn ? text.size() : Drawn;
    Drawn = Drawn > 0 ? Drawn : 1;
}

void ClearStatusLine()
{
    if (Drawn == 0) {
        return;
    }
    std::string line = "\r";
    line.append(Drawn, ' ');
    line += '\r';
    Drawn = 0;
    WriteStandardError(line.data(), line.size());
}

void PrintErrorLine(std::string_view text)
{
    ClearStatusLine();
    std::string line(text);
    line += "\r\n";
    WriteStandardError(line.data(), line.size());
}
