// Base64 (RFC 4648 4), with padding and no line breaks.
#pragma once

#include <string>
#include <string_view>

// Appends the base64 form of bytes to out.
void AppendBase64(std::string& out, std::string_view bytes);

// Decodes text (padding optional, no other byte than the alphabet's) into
// out; false, with out undefined, for anything else.
bool DecodeBase64(std::string_view text, std::string& out);
