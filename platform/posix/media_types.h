// The reading of a mime.types file, on its own for the tests.
#pragma once

#include <string>
#include <string_view>

// Where Debian's media-types package puts the table.
constexpr const char* SystemMimeTypesPath = "/etc/mime.types";

// The type that a table in the form of mime.types at path gives extension:
// lines of a type and the extensions that have it, separated by blanks;
// "#" begins a comment. The first line that names it counts; the extensions
// compared without regard to ASCII case. False when the file cannot be read
// or holds no such line.
bool MediaTypeFromFile(const char* path, std::string_view extension, std::string& type);
