// The form of a request body (application/x-www-form-urlencoded), and the
// percent-encoding of a URL's query.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

struct FormField {
    std::string_view Name;
    std::string_view Value;
    bool Secret;  // shown as "***"
};

// Appends name=value pairs joined by "&" to form, each byte outside
// ALPHA / DIGIT / "-" / "." / "_" / "~" as %XX (upper-case hex); shown gets
// the same with each secret value as "***".
void EncodeForm(const FormField* fields, std::size_t count, std::string& form, std::string& shown);

// The value of the first field called name in a query (the part of a URL
// after "?", without "#..."), "+" read as a space and each %XX as its byte;
// false when there is none, or it holds a malformed %.
bool FindQueryValue(std::string_view query, std::string_view name, std::string& value);
