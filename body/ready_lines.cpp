#include "body/ready_lines.h"

#include <cstdint>
#include <cstring>

#include "common/connection_state.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Bytes looked at together: one bit of a mask each.
constexpr std::size_t BlockSize = 64;

using Mask = std::uint64_t;

// One bit a byte of the block: where the CRs are, where the LFs are.
void BlockMasks(const char* block, Mask& crs, Mask& lfs)
{
#if defined(__SSE2__)
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    crs = 0;
    lfs = 0;
    for (std::size_t part = 0; part < BlockSize; part += 16) {
        __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + part));
        crs |= static_cast<Mask>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, cr)))) << part;
        lfs |= static_cast<Mask>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, lf)))) << part;
    }
#else
    crs = 0;
    lfs = 0;
    for (std::size_t i = 0; i < BlockSize; ++i) {
        crs |= static_cast<Mask>(block[i] == '\r') << i;
        lfs |= static_cast<Mask>(block[i] == '\n') << i;
    }
#endif
}

unsigned LowestBit(Mask mask)
{
    return static_cast<unsigned>(__builtin_ctzll(mask));
}

struct Scan {
    const char* Data;
    LineEnds Ends;
    std::size_t LineStart;  // where the current line begins
    ReadyLines Found;
    char* Out;              // where the lines are copied with CR LF; none: only scanned
    std::size_t Room;
    std::size_t Written;
};

// The line that ends in the LF at lf; false when it is not ready.
bool TakeLine(Scan& scan, std::size_t lf)
{
    std::size_t text = lf - scan.LineStart - (scan.Ends == LineEnds::CrLf ? 1 : 0);
    if (text == 0 || text > TextLineLimit || scan.Data[scan.LineStart] == '.') {
        return false;
    }
    if (scan.Out != nullptr) {
        if (scan.Written + text + 2 > scan.Room) {
            return false;
        }
        char* at = scan.Out + scan.Written;
        std::memcpy(at, scan.Data + scan.LineStart, text);
        at[text] = '\r';
        at[text + 1] = '\n';
        scan.Written += text + 2;
    }
    scan.LineStart = lf + 1;
    scan.Found.Length = scan.LineStart;
    ++scan.Found.Count;
    return true;
}

// The LFs of a block, up to the first byte that breaks the rules (stop,
// BlockSize for none); false when a line is not ready.
bool TakeLines(Scan& scan, std::size_t at, Mask lfs, unsigned stop)
{
    for (; lfs != 0; lfs &= lfs - 1) {
        unsigned bit = LowestBit(lfs);
        if (bit >= stop || !TakeLine(scan, at + bit)) {
            return false;
        }
    }
    return stop == BlockSize;
}

// Where in the block the first byte is that breaks the line ends' rule:
// for CR LF a CR not followed by LF or a LF not behind a CR (carry: the
// last byte of the block before was a CR); for LF any CR. A CR that ends
// the block is looked at with the next one.
unsigned FirstBreak(LineEnds ends, Mask crs, Mask lfs, Mask carry)
{
    Mask broken = ends == LineEnds::CrLf ? ((crs << 1) | carry) ^ lfs : crs;
    return broken == 0 ? static_cast<unsigned>(BlockSize) : LowestBit(broken);
}

}  // namespace

namespace {

ReadyLines ScanLines(Scan& scan, std::size_t size)
{
    const char* data = scan.Data;
    LineEnds ends = scan.Ends;
    Mask carry = 0;
    std::size_t at = 0;
    for (; at + BlockSize <= size; at += BlockSize) {
        Mask crs = 0;
        Mask lfs = 0;
        BlockMasks(data + at, crs, lfs);
        unsigned stop = FirstBreak(ends, crs, lfs, carry);
        if (!TakeLines(scan, at, lfs, stop)) {
            return scan.Found;
        }
        if (at + BlockSize - scan.LineStart > LineLimit) {
            return scan.Found;  // a line too long to go as it is
        }
        carry = crs >> (BlockSize - 1);
    }
    // The last bytes, one at a time.
    for (; at < size; ++at) {
        char byte = data[at];
        bool crBefore = at > 0 && data[at - 1] == '\r';
        if (byte == '\n') {
            if ((ends == LineEnds::CrLf) != crBefore || !TakeLine(scan, at)) {
                return scan.Found;
            }
        } else if (crBefore && ends == LineEnds::CrLf) {
            return scan.Found;
        } else if (byte == '\r' && ends == LineEnds::Lf) {
            return scan.Found;
        }
    }
    return scan.Found;
}

}  // namespace

ReadyLines FindReadyLines(const char* data, std::size_t size, LineEnds ends)
{
    Scan scan{data, ends, 0, {0, 0}, nullptr, 0, 0};
    return ScanLines(scan, size);
}

ReadyLines CopyReadyLfLines(const char* data, std::size_t size, char* out, std::size_t room, std::size_t& written)
{
    Scan scan{data, LineEnds::Lf, 0, {0, 0}, out, room, 0};
    ReadyLines lines = ScanLines(scan, size);
    written = scan.Written;
    return lines;
}
