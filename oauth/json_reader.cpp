#include "oauth/json_reader.h"

// Not yet built: each call reports a failure.

bool ReadJsonObject(std::string_view, std::vector<JsonMember>& members)
{
    members.clear();
    return false;
}

const JsonMember* FindJsonMember(const std::vector<JsonMember>&, std::string_view)
{
    return nullptr;
}

void WipeJsonMembers(std::vector<JsonMember>& members)
{
    members.clear();
}
