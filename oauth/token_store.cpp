#include "oauth/token_store.h"

// Not yet built: each call reports a failure.

void WipeTokenRecord(TokenRecord& record)
{
    record.RefreshToken.clear();
    record.AccessToken.clear();
}

std::string TokenRecordPath(std::string_view, std::string_view)
{
    return {};
}

StoreRead ReadTokenRecord(const std::string&, TokenRecord&, std::string&)
{
    return StoreRead::Missing;
}

bool WriteTokenRecord(const std::string&, const TokenRecord&, std::string& refusal)
{
    refusal = "OAuth Error: no token store!";
    return false;
}

bool LockTokenRecord(const std::string&, long, TokenLock& lock, std::string& refusal)
{
    lock.Handle = -1;
    refusal = "OAuth Error: no token store!";
    return false;
}

void UnlockTokenRecord(TokenLock& lock)
{
    lock.Handle = -1;
}
