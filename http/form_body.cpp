#include "http/form_body.h"

// Not yet built: each call reports a failure.

void EncodeForm(const FormField*, std::size_t, std::string&, std::string&) {}

bool FindQueryValue(std::string_view, std::string_view, std::string&)
{
    return false;
}
