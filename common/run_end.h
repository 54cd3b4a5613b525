// Messages on standard output and the end of the run.
#pragma once

#include <cstddef>
#include <string_view>

// Exit statuses (sysexits).
constexpr int ExitOk = 0;
constexpr int ExitUsage = 64;        // arguments refused
constexpr int ExitDataError = 65;    // the message text cannot go as it was chosen to
constexpr int ExitNoInput = 66;      // an attachment cannot be read
constexpr int ExitNoHost = 68;       // the server name does not resolve
constexpr int ExitUnavailable = 69;  // permanent refusal (5xx)
constexpr int ExitOsError = 71;      // socket layer start-up or socket creation
constexpr int ExitIoError = 74;      // a send failed
constexpr int ExitTempFail = 75;     // connect failed, 4xx, closed, no reply in time
constexpr int ExitProtocol = 76;     // a reply that is not SMTP
constexpr int ExitNoPermission = 77; // the login was refused
constexpr int ExitConfig = 78;       // the configuration file is refused

// Writes text and CR LF to standard output (to standard error once
// ReportLikeSendmail was called).
void PrintLine(std::string_view text);

// From now on every message goes to standard error, and a run that
// succeeds says nothing: what the callers of sendmail expect.
void ReportLikeSendmail();

// "Done!", the end of a run that delivered its message; nothing after
// ReportLikeSendmail.
void PrintDone();

// Bytes that hold a secret up to the end of the run (a few places, each
// named once; a place named again keeps the length given last): EndRun
// wipes them before the process ends, however the run ends.
void WipeAtEnd(void* bytes, std::size_t length);

// What must have ended before the process does (one place): a thread of
// the run, waited for. EndRun calls awaited(context) first.
void AwaitAtEnd(void (*awaited)(void* context), void* context);

// Waits for what AwaitAtEnd named, writes out standard output, wipes what
// WipeAtEnd named, and ends the process with status.
[[noreturn]] void EndRun(int status);

// PrintLine(message), then EndRun(status).
[[noreturn]] void FailRun(std::string_view message, int status);
