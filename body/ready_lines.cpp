#include "body/ready_lines.h"

#include <cstdint>
#include <cstring>

#include "common/connection_state.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

// The bytes are marked a block of 64 at a time: one bit a byte for where
// the LFs are, and one for where the line ends' rule breaks. The scan then
// looks only at the lines that end in the block, and copies them when asked.
//
// The scan is written once and built three ways: with AVX2 where the
// processor has it (chosen once, at the first call), else with SSE2, else a
// byte at a time. Each way's scan is one procedure with everything it calls
// built into it for that way's instructions, whatever the build's own target
// (a 32-bit Windows build has no SSE2 by default).

namespace {

constexpr std::size_t BlockSize = 64;

using Mask = std::uint64_t;

// The marks of one block.
struct Marks {
    Mask Lfs;
    Mask Broken;  // for CR LF a CR not followed by LF or a LF not behind a CR, for LF any CR; any Ctrl-Z
};

// The marks of a block from its CRs, LFs and Ctrl-Zs. carry is the CR that
// ended the block before (bit 0), and becomes this block's last one: a CR
// that ends a block is judged with the next.
Marks BlockMarks(LineEnds ends, Mask crs, Mask lfs, Mask ctrlZs, Mask& carry)
{
    Mask broken = ends == LineEnds::CrLf ? ((crs << 1) | carry) ^ lfs : crs;
    carry = crs >> (BlockSize - 1);
    return {lfs, broken | ctrlZs};
}

unsigned LowestBit(Mask mask)
{
    return static_cast<unsigned>(__builtin_ctzll(mask));
}

// A byte at a time.
struct OneByOne {
    static Marks Mark(const char* block, LineEnds ends, Mask& carry)
    {
        Mask crs = 0;
        Mask lfs = 0;
        Mask ctrlZs = 0;
        for (std::size_t i = 0; i < BlockSize; ++i) {
            crs |= static_cast<Mask>(block[i] == '\r') << i;
            lfs |= static_cast<Mask>(block[i] == '\n') << i;
            ctrlZs |= static_cast<Mask>(block[i] == CtrlZ) << i;
        }
        return BlockMarks(ends, crs, lfs, ctrlZs, carry);
    }

    static void Copy(char* to, const char* from, std::size_t size)
    {
        std::memcpy(to, from, size);
    }
};

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define QUORLEX_VECTOR_SCANS 1

// A line's text is copied 16 or 32 bytes a step, the last step overlapping
// the one before: the compiler's own inline copy for sizes it can bound (a
// string instruction) costs more than the line.

struct Sse2 {
    __attribute__((target("sse2"))) static Mask Bits(const char* at, char wanted)
    {
        __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(wanted))));
    }

    __attribute__((target("sse2"))) static Marks Mark(const char* block, LineEnds ends, Mask& carry)
    {
        Mask crs = 0;
        Mask lfs = 0;
        Mask ctrlZs = 0;
        for (std::size_t part = 0; part < BlockSize; part += 16) {
            crs |= Bits(block + part, '\r') << part;
            lfs |= Bits(block + part, '\n') << part;
            ctrlZs |= Bits(block + part, CtrlZ) << part;
        }
        return BlockMarks(ends, crs, lfs, ctrlZs, carry);
    }

    __attribute__((target("sse2"))) static void Move16(char* to, const char* from)
    {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm_loadu_si128(reinterpret_cast<const __m128i*>(from)));
    }

    __attribute__((target("sse2"))) static void Copy(char* to, const char* from, std::size_t size)
    {
        if (size < 16) {
            std::memcpy(to, from, size);
            return;
        }
        for (std::size_t at = 0; at + 16 < size; at += 16) {
            Move16(to + at, from + at);
        }
        Move16(to + size - 16, from + size - 16);
    }
};

struct Avx2 {
    __attribute__((target("avx2"))) static Mask Bits(const char* at, char wanted)
    {
        __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
        __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 32));
        __m256i bytes = _mm256_set1_epi8(wanted);
        Mask lowBits = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(low, bytes)));
        Mask highBits = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(high, bytes)));
        return lowBits | highBits << 32;
    }

    __attribute__((target("avx2"))) static Marks Mark(const char* block, LineEnds ends, Mask& carry)
    {
        Mask lfs = Bits(block, '\n');
        return BlockMarks(ends, Bits(block, '\r'), lfs, Bits(block, CtrlZ), carry);
    }

    __attribute__((target("avx2"))) static void Move32(char* to, const char* from)
    {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from)));
    }

    __attribute__((target("avx2"))) static void Copy(char* to, const char* from, std::size_t size)
    {
        if (size < 32) {
            Sse2::Copy(to, from, size);
            return;
        }
        for (std::size_t at = 0; at + 32 < size; at += 32) {
            Move32(to + at, from + at);
        }
        Move32(to + size - 32, from + size - 32);
    }
};

#endif

struct Scan {
    const char* Data;
    std::size_t Size;
    LineEnds Ends;
    bool EmptyToo;          // empty lines go as they are too
    std::size_t LineStart;  // where the current line begins
    std::size_t Count;      // lines taken
    char* Out;              // where the lines are copied with CR LF; none: only scanned
    std::size_t Room;
    std::size_t Written;
};

// The scan, for one kind of line end, copying or not, one way. The state is
// kept in locals: the copies go through a char pointer, which may alias
// anything else in memory.
template <typename Way, LineEnds Ends, bool Copy>
void ScanLinesAs(Scan& scan)
{
    constexpr std::size_t endBeforeLf = Ends == LineEnds::CrLf ? 1 : 0;
    const char* data = scan.Data;
    std::size_t size = scan.Size;
    char* out = scan.Out;
    std::size_t room = scan.Room;
    // Lines of shortest to shortest + span bytes go as they are.
    const std::size_t shortest = scan.EmptyToo ? 0 : 1;
    const std::size_t span = TextLineLimit - shortest;
    std::size_t lineStart = 0;
    std::size_t count = 0;
    std::size_t written = 0;

    // The lines that end in the block at at, up to its first broken byte;
    // false when the run ends in this block.
    auto takeBlock = [&](std::size_t at, Marks marks) {
        Mask lfs = marks.Lfs;
        if (marks.Broken != 0) {
            lfs &= (marks.Broken & (~marks.Broken + 1)) - 1;  // the LFs in front of it
        }
        for (; lfs != 0; lfs &= lfs - 1) {
            std::size_t lf = at + LowestBit(lfs);
            std::size_t text = lf - lineStart - endBeforeLf;
            // Empty (where that is not taken), too long, or a period to double.
            if (text - shortest > span || data[lineStart] == '.') {
                return false;
            }
            if (Copy) {
                if (written + text + 2 > room) {
                    return false;
                }
                Way::Copy(out + written, data + lineStart, text);
                out[written + text] = '\r';
                out[written + text + 1] = '\n';
                written += text + 2;
            }
            lineStart = lf + 1;
            ++count;
        }
        // A line that has not ended within LineLimit bytes is too long to
        // go as it is.
        return marks.Broken == 0 && at + BlockSize - lineStart <= LineLimit;
    };

    Mask carry = 0;
    std::size_t at = 0;
    bool going = true;
    for (; going && size - at >= BlockSize; at += BlockSize) {
        going = takeBlock(at, Way::Mark(data + at, Ends, carry));
    }
    // The last bytes, in a block of their own: what follows them is no CR,
    // LF or Ctrl-Z, and marks nothing.
    std::size_t left = size - at;
    if (going && left > 0) {
        char last[BlockSize] = {};
        std::memcpy(last, data + at, left);
        Marks marks = Way::Mark(last, Ends, carry);
        Mask inside = (static_cast<Mask>(1) << left) - 1;
        takeBlock(at, Marks{marks.Lfs & inside, marks.Broken & inside});
    }
    scan.LineStart = lineStart;
    scan.Count = count;
    scan.Written = written;
}

template <typename Way>
void ScanLinesWith(Scan& scan)
{
    if (scan.Out != nullptr) {
        ScanLinesAs<Way, LineEnds::Lf, true>(scan);
    } else if (scan.Ends == LineEnds::CrLf) {
        ScanLinesAs<Way, LineEnds::CrLf, false>(scan);
    } else {
        ScanLinesAs<Way, LineEnds::Lf, false>(scan);
    }
}

// Each way's scan, with everything it calls built into it.
__attribute__((flatten)) void ScanOneByOne(Scan& scan)
{
    ScanLinesWith<OneByOne>(scan);
}

#if defined(QUORLEX_VECTOR_SCANS)
__attribute__((target("sse2"), flatten)) void ScanSse2(Scan& scan)
{
    ScanLinesWith<Sse2>(scan);
}

__attribute__((target("avx2,bmi"), flatten)) void ScanAvx2(Scan& scan)
{
    ScanLinesWith<Avx2>(scan);
}
#endif

using ScanProcedure = void (*)(Scan&);

ScanProcedure WayProcedure(ScanWay way)
{
    switch (way) {
    case ScanWay::OneByOne:
        return ScanOneByOne;
#if defined(QUORLEX_VECTOR_SCANS)
    case ScanWay::Sse2:
        return __builtin_cpu_supports("sse2") ? ScanSse2 : nullptr;
    case ScanWay::Avx2:
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") ? ScanAvx2 : nullptr;
#else
    case ScanWay::Sse2:
    case ScanWay::Avx2:
        return nullptr;
#endif
    }
    return nullptr;
}

ScanProcedure ChosenScan = nullptr;

void ScanLines(Scan& scan)
{
    if (ChosenScan == nullptr) {
        for (ScanWay way : {ScanWay::Avx2, ScanWay::Sse2, ScanWay::OneByOne}) {
            if ((ChosenScan = WayProcedure(way)) != nullptr) {
                break;
            }
        }
    }
    ChosenScan(scan);
}

}  // namespace

bool UseScanWay(ScanWay way)
{
    ScanProcedure procedure = WayProcedure(way);
    if (procedure != nullptr) {
        ChosenScan = procedure;
    }
    return procedure != nullptr;
}

ReadyLines FindReadyLines(const char* data, std::size_t size, LineEnds ends, bool emptyToo)
{
    Scan scan{data, size, ends, emptyToo, 0, 0, nullptr, 0, 0};
    ScanLines(scan);
    return {scan.LineStart, scan.Count};
}

ReadyLines CopyReadyLfLines(const char* data, std::size_t size, char* out, std::size_t room, std::size_t& written,
                            bool emptyToo)
{
    Scan scan{data, size, LineEnds::Lf, emptyToo, 0, 0, out, room, 0};
    ScanLines(scan);
    written = scan.Written;
    return {scan.LineStart, scan.Count};
}
