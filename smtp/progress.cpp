/*
 * Times the sending of a message's text and draws how far it has come on the status line.
 * StartProgress notes the clock and switches the drawing on, StepProgress measures the bytes gone
 * since TextStart and redraws when enough time has passed, and EndProgress switches it off. They
 * share state.Progress, while ProgressText works from its arguments alone and reads neither clock
 * nor state.
 */
#include "smtp/progress.h"

#include <chrono>
#include <cstdio>

#include "common/status_line.h"

namespace {

using Clock = WaitClock;

// Bytes as MiB with one decimal, as the line shows them.
std::string Mebibytes(unsigned long long bytes)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
    return text;
}

// Only the leading unit goes unpadded: 75 gives "1:15" and 3661 gives "1:01:01".
std::string Duration(unsigned long long seconds)
{
    char text[32];
    if (seconds >= 3600) {
        std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", seconds / 3600, seconds / 60 % 60, seconds % 60);
    } else {
        std::snprintf(text, sizeof text, "%llu:%02llu", seconds / 60, seconds % 60);
    }
    return text;
}

unsigned long long TextBytesSent(const ConnectionState& state)
{
    return state.BytesSent - state.Transcript.TextStart;
}

}  // namespace

std::string ProgressText(unsigned long long sent, bool totalKnown, unsigned long long total, long long elapsedMs)
{
    // A total read ahead is the size of what was read; the text on the wire
    // may come out larger (line ends, periods): past it, the total is not
    // known after all.
    bool known = totalKnown && sent <= total;
    std::string line = "quorlex: " + Mebibytes(sent);
    if (known) {
        line += " of " + Mebibytes(total);
        // An empty text counts as done, which also avoids dividing by zero. The division rounds
        // down, so 1999 of 2000 is still 99%.
        line += " (" + std::to_string(total > 0 ? sent * 100 / total : 100) + "%)";
    }
    line += " sent";
    if (elapsedMs <= 0) {
        return line;
    }
    double rate = static_cast<double>(sent) * 1000.0 / static_cast<double>(elapsedMs);
    line += ", " + Mebibytes(static_cast<unsigned long long>(rate)) + "/s";
    if (known && rate > 0) {
        // known guarantees sent <= total, so the subtraction cannot wrap. Adding 0.5 rounds to the
        // nearest second: 3 MiB left at 2 MiB/s is 1.5 s, shown as "0:02".
        line += ", " + Duration(static_cast<unsigned long long>(static_cast<double>(total - sent) / rate + 0.5)) +
                " left";
    }
    return line;
}

void StartProgress(ConnectionState& state)
{
    ProgressState& progress = state.Progress;
    progress.Active = progress.Possible;
    if (progress.Active) {
        progress.Began = Clock::now();
        progress.LastDrawn = Clock::time_point();
    }
}

void StepProgress(ConnectionState& state)
{
    ProgressState& progress = state.Progress;
    // TextStart counts bytes that were still queued when the text began, so BytesSent may lag
    // behind it; without this test the unsigned subtraction would wrap to a huge count.
    unsigned long long sent = state.BytesSent > state.Transcript.TextStart ? TextBytesSent(state) : 0;
    bool large = sent > ProgressFloorBytes || (progress.ExpectedKnown && progress.ExpectedBytes > ProgressFloorBytes);
    if (!large) {
        return;
    }
    Clock::time_point now = Clock::now();
    if (now - progress.LastDrawn < std::chrono::milliseconds(ProgressRedrawMs)) {
        return;
    }
    progress.LastDrawn = now;
    long long elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - progress.Began).count();
    DrawStatusLine(ProgressText(sent, progress.ExpectedKnown, progress.ExpectedBytes, elapsed));
}

void EndProgress(ConnectionState& state)
{
    if (state.Progress.Active) {
        state.Progress.Active = false;
        ClearStatusLine();
    }
}
