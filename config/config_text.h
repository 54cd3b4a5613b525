// The text of the configuration's files (the configuration, the aliases):
// control bytes, and what their messages show of a path or a
// key and say of a file.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/ascii.h"
#include "platform/config_file.h"

// A control byte other than TAB: C0, or DEL.
bool HoldsControlByte(std::string_view text);

// A line without its blanks that is empty or a comment ("#" first).
bool IsPassedOver(std::string_view content);

// How long a key or name may be in a message: longer ones are cut, "..." behind.
constexpr std::size_t ShownKeyLimit = 64;

// text as a message shows it: every byte outside printable ASCII as "?",
// cut after limit bytes.
std::string ShownText(std::string_view text, std::size_t limit = std::string_view::npos);

// "Configuration error: PLACE: WHAT!", the place (a path, or a path and a
// line number) shown as ShownText shows it.
std::string ConfigRefusal(std::string_view place, std::string_view what);

// What is wrong with a file that was not read (outcome other than Read),
// limit its size limit in words: "cannot be read", "not a regular file",
// "larger than 64 KiB", "owned by another user", "writable by others than
// its owner", "its owner and access cannot be checked".
std::string ConfigFileRefusal(ConfigFileRead outcome, std::string_view limit);
