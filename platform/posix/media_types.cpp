#include "platform/media_types.h"

#include <cstdio>

#include "platform/posix/media_types.h"

namespace {

bool IsTableBlank(char byte)
{
    return byte == ' ' || byte == '\t' || byte == '\r' || byte == '\n';
}

// The words of a line, one after the other; false when none is left.
bool NextWord(std::string_view& line, std::string_view& word)
{
    std::size_t start = 0;
    while (start < line.size() && IsTableBlank(line[start])) {
        ++start;
    }
    std::size_t end = start;
    while (end < line.size() && !IsTableBlank(line[end])) {
        ++end;
    }
    word = line.substr(start, end - start);
    line.remove_prefix(end);
    return !word.empty();
}

bool SameExtension(std::string_view word, std::string_view extension)
{
    if (word.size() != extension.size()) {
        return false;
    }
    for (std::size_t i = 0; i < word.size(); ++i) {
        char byte = word[i] >= 'A' && word[i] <= 'Z' ? static_cast<char>(word[i] - 'A' + 'a') : word[i];
        if (byte != extension[i]) {
            return false;
        }
    }
    return true;
}

// The type of one line of the table when the line names extension.
bool LineGivesType(std::string_view line, std::string_view extension, std::string& type)
{
    line = line.substr(0, line.find('#'));
    std::string_view first;
    if (!NextWord(line, first)) {
        return false;
    }
    std::string_view word;
    while (NextWord(line, word)) {
        if (SameExtension(word, extension)) {
            type = std::string(first);
            return true;
        }
    }
    return false;
}

}  // namespace

bool MediaTypeFromFile(const char* path, std::string_view extension, std::string& type)
{
    std::FILE* table = std::fopen(path, "re");
    if (table == nullptr) {
        return false;
    }
    // A line longer than the buffer is read in pieces, each taken as a line:
    // the table's lines are short, and a piece names no type it should not.
    char line[1024];
    bool found = false;
    while (!found && std::fgets(line, sizeof line, table) != nullptr) {
        found = LineGivesType(line, extension, type);
    }
    std::fclose(table);
    return found;
}

bool SystemMediaType(std::string_view extension, std::string& type)
{
    return MediaTypeFromFile(SystemMimeTypesPath, extension, type);
}
