// The system's own table of media types by file-name extension, which mail
// readers use too: /etc/mime.types on Linux (Debian's media-types), the
// registry's HKEY_CLASSES_ROOT\.EXT "Content Type" on Windows.
#pragma once

#include <string>
#include <string_view>

// The media type the system gives a file whose name ends in "." and
// extension (ASCII lower case, not empty), as the table spells it; false
// where the table is missing or does not know the extension. The caller
// checks that what comes is a media type.
bool SystemMediaType(std::string_view extension, std::string& type);
