// token_probe: the token store (oauth/token_store.h) driven from the tests,
// on Linux and as a Windows .exe under Wine. The tokens come from the
// environment (QUORLEX_TEST_ACCESS_TOKEN, QUORLEX_TEST_REFRESH_TOKEN, made
// at run time by the test) and are never printed: a record read is told
// as the same or not.
//
//   token_probe path USER HOST    the record's path
//   token_probe write PATH SECONDS  the tokens written with that expiry
//   token_probe read PATH         "found SECONDS same|different", "missing",
//                                 or the refusal (status 78 Unsafe, 2
//                                 Unreadable, 3 Malformed)
//   token_probe count PATH N      N times: locked, read, the expiry one
//                                 more written, unlocked ("counted")
//   token_probe churn PATH N LENGTH  N records written, the tokens LENGTH
//                                 bytes long, two sets in turn
//   token_probe watch PATH N      N reads: "found F missing M other O"
//   token_probe hold PATH         locked, "locked", held until a line or
//                                 the end of standard input, "unlocked"
//   token_probe lock PATH MS      "locked" or the refusal (status 75)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "oauth/token_store.h"

namespace {

std::string Variable(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// The token of the variable, made length bytes long with the byte of turn
// at its end (0 for its own length).
std::string Token(const char* name, std::size_t length, char turn)
{
    std::string token = Variable(name);
    if (length > 0 && !token.empty()) {
        while (token.size() < length) {
            token += token;
        }
        token.resize(length);
        token.back() = turn;
    }
    return token;
}

int Read(const std::string& path)
{
    TokenRecord record{};
    std::string refusal;
    StoreRead read = ReadTokenRecord(path, record, refusal);
    int status = 0;
    switch (read) {
    case StoreRead::Found: {
        bool same = record.AccessToken == Variable("QUORLEX_TEST_ACCESS_TOKEN") &&
                    record.RefreshToken == Variable("QUORLEX_TEST_REFRESH_TOKEN");
        std::printf("found %lld %s\n", record.ExpiresAt, same ? "same" : "different");
        break;
    }
    case StoreRead::Missing: std::printf("missing\n"); status = 1; break;
    case StoreRead::Unsafe: status = 78; break;
    case StoreRead::Unreadable: status = 2; break;
    case StoreRead::Malformed: status = 3; break;
    }
    if (status > 1) {
        std::printf("%s\n", refusal.c_str());
    }
    WipeTokenRecord(record);
    return status;
}

int Write(const std::string& path, long long seconds)
{
    TokenRecord record{Token("QUORLEX_TEST_REFRESH_TOKEN", 0, 0), Token("QUORLEX_TEST_ACCESS_TOKEN", 0, 0), seconds};
    std::string refusal;
    bool written = WriteTokenRecord(path, record, refusal);
    std::printf("%s\n", written ? "written" : refusal.c_str());
    WipeTokenRecord(record);
    return written ? 0 : 1;
}

int Count(const std::string& path, long times)
{
    for (long i = 0; i < times; ++i) {
        TokenLock lock{};
        std::string refusal;
        if (!LockTokenRecord(path, 60000, lock, refusal)) {
            std::printf("%s\n", refusal.c_str());
            return 1;
        }
        TokenRecord record{};
        StoreRead read = ReadTokenRecord(path, record, refusal);
        if (read == StoreRead::Missing) {
            record.RefreshToken = Variable("QUORLEX_TEST_REFRESH_TOKEN");
            record.AccessToken = Variable("QUORLEX_TEST_ACCESS_TOKEN");
            record.ExpiresAt = 0;
        } else if (read != StoreRead::Found) {
            std::printf("%s\n", refusal.c_str());
            return 1;
        }
        ++record.ExpiresAt;
        bool written = WriteTokenRecord(path, record, refusal);
        WipeTokenRecord(record);
        UnlockTokenRecord(lock);
        if (!written) {
            std::printf("%s\n", refusal.c_str());
            return 1;
        }
    }
    std::printf("counted\n");
    return 0;
}

int Churn(const std::string& path, long times, std::size_t length)
{
    for (long i = 0; i < times; ++i) {
        char turn = i % 2 == 0 ? 'x' : 'y';
        TokenRecord record{Token("QUORLEX_TEST_REFRESH_TOKEN", length, turn),
                           Token("QUORLEX_TEST_ACCESS_TOKEN", length, turn), i + 1};
        std::string refusal;
        bool written = WriteTokenRecord(path, record, refusal);
        WipeTokenRecord(record);
        if (!written) {
            std::printf("%s\n", refusal.c_str());
            return 1;
        }
    }
    std::printf("churned\n");
    return 0;
}

int Watch(const std::string& path, long times)
{
    long found = 0;
    long missing = 0;
    long other = 0;
    for (long i = 0; i < times; ++i) {
        TokenRecord record{};
        std::string refusal;
        StoreRead read = ReadTokenRecord(path, record, refusal);
        found += read == StoreRead::Found ? 1 : 0;
        missing += read == StoreRead::Missing ? 1 : 0;
        if (read != StoreRead::Found && read != StoreRead::Missing) {
            ++other;
            std::fprintf(stderr, "%s\n", refusal.c_str());
        }
        WipeTokenRecord(record);
    }
    std::printf("found %ld missing %ld other %ld\n", found, missing, other);
    return 0;
}

int Hold(const std::string& path)
{
    TokenLock lock{};
    std::string refusal;
    if (!LockTokenRecord(path, 0, lock, refusal)) {
        std::printf("%s\n", refusal.c_str());
        return 75;
    }
    std::printf("locked\n");
    std::fflush(stdout);
    char line[16];
    if (std::fgets(line, sizeof line, stdin) == nullptr) {
        line[0] = '\0';
    }
    UnlockTokenRecord(lock);
    std::printf("unlocked\n");
    return 0;
}

int Lock(const std::string& path, long waitMs)
{
    TokenLock lock{};
    std::string refusal;
    if (!LockTokenRecord(path, waitMs, lock, refusal)) {
        std::printf("%s\n", refusal.c_str());
        return 75;
    }
    UnlockTokenRecord(lock);
    std::printf("locked\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string command = argc > 1 ? argv[1] : "";
    if (command == "path" && argc == 4) {
        std::printf("%s\n", TokenRecordPath(argv[2], argv[3]).c_str());
        return 0;
    }
    if (argc < 3) {
        std::fprintf(stderr, "usage: token_probe path|write|read|count|churn|watch|hold|lock ...\n");
        return 64;
    }
    std::string path = argv[2];
    long number = argc > 3 ? std::strtol(argv[3], nullptr, 10) : 0;
    if (command == "read") {
        return Read(path);
    }
    if (command == "write" && argc == 4) {
        return Write(path, number);
    }
    if (command == "count" && argc == 4) {
        return Count(path, number);
    }
    if (command == "churn" && argc == 5) {
        return Churn(path, number, static_cast<std::size_t>(std::strtol(argv[4], nullptr, 10)));
    }
    if (command == "watch" && argc == 4) {
        return Watch(path, number);
    }
    if (command == "hold") {
        return Hold(path);
    }
    if (command == "lock" && argc == 4) {
        return Lock(path, number);
    }
    std::fprintf(stderr, "token_probe: unknown command\n");
    return 64;
}
