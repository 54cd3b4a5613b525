#include "config/config_text.h"

#include "common/ascii.h"

bool HoldsControlByte(std::string_view text)
{
    for (char c : text) {
        unsigned char byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\t') || byte == 0x7f) {
            return true;
        }
    }
    return false;
}


bool IsPassedOver(std::string_view content)
{
    return content.empty() || content.front() == '#';
}

std::string ShownText(std::string_view text, std::size_t limit)
{
    std::string shown;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i == limit) {
            shown += "...";
            break;
        }
        char c = text[i];
        shown += c >= 0x20 && c <= 0x7e ? c : '?';
    }
    return shown;
}

std::string ConfigRefusal(std::string_view place, std::string_view what)
{
    return "Configuration error: " + ShownText(place) + ": " + std::string(what) + "!";
}

std::string ConfigFileRefusal(ConfigFileRead outcome, std::string_view limit)
{
    switch (outcome) {
    case ConfigFileRead::NotRegular:
        return "not a regular file";
    case ConfigFileRead::TooLarge:
        return "larger than " + std::string(limit);
    case ConfigFileRead::OwnedByOther:
        return "owned by another user";
    case ConfigFileRead::WritableByOthers:
        return "writable by others than its owner";
    case ConfigFileRead::Unchecked:
        return "its owner and access cannot be checked";
    case ConfigFileRead::Read:
    case ConfigFileRead::Missing:
    case ConfigFileRead::Unreadable:
        break;
    }
    return "cannot be read";
}
