// Finding, in bytes read from standard input, the run of whole lines that
// need no framing: each goes on the wire as it is (CR LF lines), or with a
// CR put in front of its LF (LF lines). One pass over the bytes, a block of
// 64 at a time.
#pragma once

#include <cstddef>

enum class LineEnds { CrLf, Lf };

struct ReadyLines {
    std::size_t Length;  // bytes of the lines, their ends included
    std::size_t Count;   // lines
};

// From the start of a line at data, the longest run of lines each of which
// ends in ends (CR LF, or LF with no CR anywhere), holds no other CR or LF
// and no Ctrl-Z, is not empty (unless emptyToo), has at most TextLineLimit
// bytes before its end and does not begin with a period. A line that does
// not end within size is not part of the run.
ReadyLines FindReadyLines(const char* data, std::size_t size, LineEnds ends, bool emptyToo = false);

// The same for LF lines, copied to out as they are found, each with CR LF:
// written says how many bytes went to out. Stops before a line that room
// cannot hold.
ReadyLines CopyReadyLfLines(const char* data, std::size_t size, char* out, std::size_t room, std::size_t& written,
                            bool emptyToo = false);

// How the bytes are looked at: the fastest way this processor has is chosen
// at the first scan. A test may choose another; false when this build or
// processor does not have it.
enum class ScanWay { OneByOne, Sse2, Avx2 };
bool UseScanWay(ScanWay way);
