/*
 * Writes the program's lines and ends its process, with the output stream, the places to wipe and
 * the function to wait for held in file-level state that callers set beforehand. PrintLine,
 * PrintDone and FailRun share one switch that moves their lines from standard output to standard
 * error. EndRun waits first and wipes after, so a function still being waited for can use its
 * secrets until it returns.
 */
#include "common/run_end.h"

#include <string>

#include "common/status_line.h"
#include "platform/console.h"
#include "platform/wipe.h"

namespace {

bool LikeSendmail = false;

}  // namespace

void PrintLine(std::string_view text)
{
    ClearStatusLine();
    std::string line(text);
    line += "\r\n";
    // Read at each call, so lines printed before ReportLikeSendmail have already gone to standard
    // output.
    if (LikeSendmail) {
        WriteStandardError(line.data(), line.size());
    } else {
        WriteStandardOutput(line.data(), line.size());
    }
}

void ReportLikeSendmail()
{
    LikeSendmail = true;
}

void PrintDone()
{
    if (!LikeSendmail) {
        PrintLine("Done!");
    }
}

namespace {

// The places that hold a secret: the login's, the proxy's, the login's
// response as it was sent; each named once.
struct SecretPlace {
    void* Bytes;
    std::size_t Length;
};
constexpr std::size_t SecretPlaceLimit = 4;
SecretPlace SecretsAtEnd[SecretPlaceLimit];
std::size_t SecretsAtEndCount = 0;

}  // namespace

void WipeAtEnd(void* bytes, std::size_t length)
{
    for (std::size_t n = 0; n < SecretsAtEndCount; ++n) {
        if (SecretsAtEnd[n].Bytes == bytes) {
            SecretsAtEnd[n].Length = length;
            return;
        }
    }
    if (SecretsAtEndCount < SecretPlaceLimit) {
        SecretsAtEnd[SecretsAtEndCount++] = SecretPlace{bytes, length};
    }
}

namespace {

void (*AwaitedAtEnd)(void*) = nullptr;
void* AwaitedContext = nullptr;

}  // namespace

void AwaitAtEnd(void (*awaited)(void* context), void* context)
{
    AwaitedAtEnd = awaited;
    AwaitedContext = context;
}

void EndRun(int status)
{
    if (AwaitedAtEnd != nullptr) {
        void (*awaited)(void*) = AwaitedAtEnd;
        // Taken off before the call, so that an awaited function which itself reaches EndRun goes
        // on to the wiping instead of being called again.
        AwaitedAtEnd = nullptr;
        awaited(AwaitedContext);
    }
    ClearStatusLine();
    for (std::size_t n = 0; n < SecretsAtEndCount; ++n) {
        WipeMemory(SecretsAtEnd[n].Bytes, SecretsAtEnd[n].Length);
    }
    SecretsAtEndCount = 0;
    EndProcess(status);
}

void FailRun(std::string_view message, int status)
{
    PrintLine(message);
    EndRun(status);
}
