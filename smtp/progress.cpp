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

// The pieces of the line, in the order shown.
enum Piece { Name, Sent, Total, Share, SentWord, Rate, Left, PieceCount };

// Where the terminal is too narrow for them all, the pieces left out, the
// least telling first; the bytes sent stay, cut if they must be.
constexpr Piece DropOrder[] = {Left, Rate, Total, Name, SentWord, Share};

unsigned long long TextBytesSent(const ConnectionState& state)
{
    return state.BytesSent - state.Transcript.TextStart;
}

// The pieces for sent bytes of a text of total (when known), elapsedMs
// after it began; those that do not apply stay empty.
void FillPieces(std::string (&pieces)[PieceCount], unsigned long long sent, bool totalKnown, unsigned long long total,
                long long elapsedMs)
{
    // A total read ahead is the size of what was read; the text on the wire
    // may come out larger (line ends, periods): past it, the total is not
    // known after all.
    bool known = totalKnown && sent <= total;
    pieces[Name] = "quorlex: ";
    pieces[Sent] = Mebibytes(sent);
    if (known) {
        pieces[Total] = " of " + Mebibytes(total);
        pieces[Share] = " (" + std::to_string(total > 0 ? sent * 100 / total : 100) + "%)";
    }
    pieces[SentWord] = " sent";
    if (elapsedMs <= 0) {
        return;
    }
    double rate = static_cast<double>(sent) * 1000.0 / static_cast<double>(elapsedMs);
    pieces[Rate] = ", " + Mebibytes(static_cast<unsigned long long>(rate)) + "/s";
    if (known && rate > 0) {
        pieces[Left] =
            ", " + Duration(static_cast<unsigned long long>(static_cast<double>(total - sent) / rate + 0.5)) + " left";
    }
}

// The pieces joined, in room characters at most: pieces left out in
// DropOrder until the rest fits, and that cut if it still does not.
std::string FittedLine(std::string (&pieces)[PieceCount], std::size_t room)
{
    std::size_t length = 0;
    for (const std::string& piece : pieces) {
        length += piece.size();
    }
    for (Piece piece : DropOrder) {
        if (length <= room) {
            break;
        }
        length -= pieces[piece].size();
        pieces[piece].clear();
    }
    std::string line;
    for (const std::string& piece : pieces) {
        line += piece;
    }
    if (line.size() > room) {
        line.resize(room);
    }
    return line;
}

}  // namespace

std::string ProgressText(unsigned long long sent, bool totalKnown, unsigned long long total, long long elapsedMs,
                         std::size_t room)
{
    std::string pieces[PieceCount];
    FillPieces(pieces, sent, totalKnown, total, elapsedMs);
    return FittedLine(pieces, room);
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
    DrawStatusLine(ProgressText(sent, progress.ExpectedKnown, progress.ExpectedBytes, elapsed, StatusLineRoom()));
}

void EndProgress(ConnectionState& state)
{
    if (state.Progress.Active) {
        state.Progress.Active = false;
        ClearStatusLine();
    }
}
