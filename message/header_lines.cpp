#include "message/header_lines.h"

#include <vector>

#include "common/ascii.h"

namespace {

// Where FoldHeaderLine may put a CR LF: before the first blank of each run
// that has a byte other than a blank before it and after it.
std::vector<std::size_t> FoldPlaces(std::string_view line)
{
    std::vector<std::size_t> places;
    std::size_t i = 0;
    while (i < line.size()) {
        if (!IsBlank(line[i])) {
            ++i;
            continue;
        }
        std::size_t runStart = i;
        while (i < line.size() && IsBlank(line[i])) {
            ++i;
        }
        // Not between the field name and its first word: a line of
        // "Subject:" alone reads back with a blank in front of the text.
        bool afterName = places.empty() && runStart > 0 && line[runStart - 1] == ':' &&
                         line.substr(0, runStart).find_first_of(" \t") == std::string_view::npos;
        if (runStart > 0 && i < line.size() && !afterName) {
            places.push_back(runStart);
        }
    }
    return places;
}

}  // namespace

std::string FoldHeaderLine(std::string_view line, std::size_t limit)
{
    std::vector<std::size_t> places = FoldPlaces(line);
    std::string folded;
    std::size_t lineStart = 0;
    std::size_t next = 0;  // the first place not yet passed
    while (line.size() - lineStart > limit) {
        std::size_t cut = std::string_view::npos;
        for (; next < places.size() && places[next] - lineStart <= limit; ++next) {
            cut = places[next];
        }
        if (cut == std::string_view::npos) {
            if (next == places.size()) {
                break;
            }
            cut = places[next++];
        }
        folded.append(line.substr(lineStart, cut - lineStart));
        folded += "\r\n";
        lineStart = cut;
    }
    folded.append(line.substr(lineStart));
    return folded;
}
