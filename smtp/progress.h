// The progress line of a large message on standard error: the bytes of the
// text sent (of how many, where that is known ahead), the rate, and the
// time left where the total is known. Drawn only where standard error is a
// terminal, without -q and without -v, once the text is over
// ProgressFloorBytes (or known to be); redrawn in place at most every
// ProgressRedrawMs, fitted to the terminal's width as it is at each
// drawing, and cleared at the end of the text and before any other line
// (common/status_line.h). The clock is read only after a block
// has gone to the transport, never per line, and not at all while the line
// is off.
#pragma once

#include <string>

#include "common/connection_state.h"

constexpr unsigned long long ProgressFloorBytes = 1024 * 1024;
constexpr long ProgressRedrawMs = 100;

// The text after the header begins (at state.Transcript.TextStart).
void StartProgress(ConnectionState& state);

// After each block handed to the transport.
void StepProgress(ConnectionState& state);

inline void NoteProgress(ConnectionState& state)
{
    if (state.Progress.Active) {
        StepProgress(state);
    }
}

// The text has gone (or the run ends): the line is cleared.
void EndProgress(ConnectionState& state);

// The line for sent bytes of a text of total (when known), elapsedMs after
// it began, in at most room characters: where they are too few, the time
// left goes first, then the rate, the total, the program's name, "sent" and
// the share, and what remains is cut.
std::string ProgressText(unsigned long long sent, bool totalKnown, unsigned long long total, long long elapsedMs,
                         std::size_t room);
