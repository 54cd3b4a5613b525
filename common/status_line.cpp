#include "common/status_line.h"

#include <string>

#include "platform/console.h"

namespace {

// Characters of the longest line drawn since the last clearing; 0: none is
// drawn.
std::size_t Drawn = 0;

// The blanks over what is drawn: no further than the room, as a terminal
// made narrower shows nothing past it.
std::size_t BlanksWithin(std::size_t room)
{
    return Drawn < room ? Drawn : room;
}

}  // namespace

std::size_t StatusLineRoom()
{
    std::size_t columns = StandardErrorColumns();
    return columns == 0 ? NoRoomLimit : columns - 1;
}

void DrawStatusLine(std::string_view text)
{
    std::size_t room = StatusLineRoom();
    text = text.substr(0, room);
    std::string line = "\r";
    line += text;
    std::size_t blanks = BlanksWithin(room);
    if (text.size() < blanks) {
        line.append(blanks - text.size(), ' ');  // over the end of a longer line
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
    line.append(BlanksWithin(StatusLineRoom()), ' ');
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
