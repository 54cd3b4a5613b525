#include "body/ready_lines.h"

#include <cstdint>
#include <cstring>

#include "common/connection_state.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

// The bytes are marked a block of 64 at a time: one bit a byte for where
// the LFs are, and one for where the line ends' rule breaks. The scan then
// looks only at the lines that end in the block. The marking uses AVX2 where
// the processor has it (chosen once, at the first call), else SSE2, else one
// byte at a time.

namespace {

constexpr std::size_t BlockSize = 64;

using Mask = std::uint64_t;

constexpr char CtrlZ = 26;

// The marks of one block.
struct Marks {
    Mask Lfs;
    Mask Broken;  // for CR LF a CR not followed by LF or a LF not behind a CR, for LF any CR; any Ctrl-Z
};

// The broken bits of a block from its CRs, LFs and Ctrl-Zs. carry is the CR
// that ended the block before (bit 0), and becomes this block's last one: a
// CR that ends a block is judged with the next.
Mask BrokenBits(LineEnds ends, Mask crs, Mask lfs, Mask ctrlZs, Mask& carry)
{
    Mask broken = ends == LineEnds::CrLf ? ((crs << 1) | carry) ^ lfs : crs;
    carry = crs >> (BlockSize - 1);
    return broken | ctrlZs;
}

void MarkBlocksOneByOne(const char* data, std::size_t blocks, LineEnds ends, Mask& carry, Marks* marks)
{
    for (std::size_t block = 0; block < blocks; ++block, data += BlockSize) {
        Mask crs = 0;
        Mask lfs = 0;
        Mask ctrlZs = 0;
        for (std::size_t i = 0; i < BlockSize; ++i) {
            crs |= static_cast<Mask>(data[i] == '\r') << i;
            lfs |= static_cast<Mask>(data[i] == '\n') << i;
            ctrlZs |= static_cast<Mask>(data[i] == CtrlZ) << i;
        }
        marks[block] = {lfs, BrokenBits(ends, crs, lfs, ctrlZs, carry)};
    }
}

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define QUORLEX_VECTOR_MARKS 1

// The vector markers are compiled for their instructions whatever the
// build's own target (a 32-bit Windows build has no SSE2 by default), and
// run only where the processor has them.

__attribute__((target("sse2"))) Mask Bits16(const char* at, char wanted)
{
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(wanted))));
}

__attribute__((target("sse2"))) void MarkBlocksSse2(const char* data, std::size_t blocks, LineEnds ends,
                                                     Mask& carry, Marks* marks)
{
    for (std::size_t block = 0; block < blocks; ++block, data += BlockSize) {
        Mask crs = 0;
        Mask lfs = 0;
        Mask ctrlZs = 0;
        for (std::size_t part = 0; part < BlockSize; part += 16) {
            crs |= Bits16(data + part, '\r') << part;
            lfs |= Bits16(data + part, '\n') << part;
            ctrlZs |= Bits16(data + part, CtrlZ) << part;
        }
        marks[block] = {lfs, BrokenBits(ends, crs, lfs, ctrlZs, carry)};
    }
}

__attribute__((target("avx2"))) Mask Bits64(const char* at, char wanted)
{
    __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 32));
    __m256i bytes = _mm256_set1_epi8(wanted);
    Mask lowBits = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(low, bytes)));
    Mask highBits = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(high, bytes)));
    return lowBits | highBits << 32;
}

__attribute__((target("avx2"))) void MarkBlocksAvx2(const char* data, std::size_t blocks, LineEnds ends,
                                                     Mask& carry, Marks* marks)
{
    for (std::size_t block = 0; block < blocks; ++block, data += BlockSize) {
        Mask lfs = Bits64(data, '\n');
        marks[block] = {lfs, BrokenBits(ends, Bits64(data, '\r'), lfs, Bits64(data, CtrlZ), carry)};
    }
}

#endif

using MarkBlocksProcedure = void (*)(const char*, std::size_t, LineEnds, Mask&, Marks*);

MarkBlocksProcedure MarkerProcedure(BlockMarker marker)
{
    switch (marker) {
    case BlockMarker::OneByOne:
        return MarkBlocksOneByOne;
#if defined(QUORLEX_VECTOR_MARKS)
    case BlockMarker::Sse2:
        return __builtin_cpu_supports("sse2") ? MarkBlocksSse2 : nullptr;
    case BlockMarker::Avx2:
        return __builtin_cpu_supports("avx2") ? MarkBlocksAvx2 : nullptr;
#else
    case BlockMarker::Sse2:
    case BlockMarker::Avx2:
        return nullptr;
#endif
    }
    return nullptr;
}

MarkBlocksProcedure ChooseMarkBlocks()
{
    for (BlockMarker marker : {BlockMarker::Avx2, BlockMarker::Sse2}) {
        if (MarkBlocksProcedure procedure = MarkerProcedure(marker)) {
            return procedure;
        }
    }
    return MarkBlocksOneByOne;
}

MarkBlocksProcedure ChosenMarker = nullptr;

void MarkBlocks(const char* data, std::size_t blocks, LineEnds ends, Mask& carry, Marks* marks)
{
    if (ChosenMarker == nullptr) {
        ChosenMarker = ChooseMarkBlocks();
    }
    ChosenMarker(data, blocks, ends, carry, marks);
}

unsigned LowestBit(Mask mask)
{
    return static_cast<unsigned>(__builtin_ctzll(mask));
}

// Copies a line's text. The compiler's own inline copy for sizes it can
// bound (a string instruction) costs more than the line; this moves 16 bytes
// a step, the last step overlapping the one before.
void CopyText(char* to, const char* from, std::size_t size)
{
#if defined(__SSE2__)
    if (size >= 16) {
        std::size_t at = 0;
        for (; at + 16 < size; at += 16) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to + at),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at)));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + size - 16),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + size - 16)));
        return;
    }
#endif
    std::memcpy(to, from, size);
}

struct Scan {
    const char* Data;
    std::size_t LineStart;  // where the current line begins
    std::size_t Count;      // lines taken
    char* Out;              // where the lines are copied with CR LF; none: only scanned
    std::size_t Room;
    std::size_t Written;
};

// Blocks marked at a time: few at first, for a run that ends soon, then
// more.
constexpr std::size_t FirstBatch = 4;
constexpr std::size_t LargestBatch = 64;

// The scan, for one kind of line end, copying or not. The state is kept in
// locals: the copies go through a char pointer, which may alias anything
// else in memory.
template <LineEnds Ends, bool Copy>
void ScanLinesAs(Scan& scan, std::size_t size)
{
    constexpr std::size_t endBeforeLf = Ends == LineEnds::CrLf ? 1 : 0;
    const char* data = scan.Data;
    char* out = scan.Out;
    std::size_t room = scan.Room;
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
            // Empty, too long, or a period to double.
            if (text - 1 >= TextLineLimit || data[lineStart] == '.') {
                return false;
            }
            if (Copy) {
                if (written + text + 2 > room) {
                    return false;
                }
                CopyText(out + written, data + lineStart, text);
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

    Marks marks[LargestBatch];
    Mask carry = 0;
    std::size_t at = 0;
    std::size_t batch = FirstBatch;
    bool going = true;
    while (going && size - at >= BlockSize) {
        std::size_t blocks = (size - at) / BlockSize;
        blocks = blocks < batch ? blocks : batch;
        MarkBlocks(data + at, blocks, Ends, carry, marks);
        for (std::size_t block = 0; going && block < blocks; ++block, at += BlockSize) {
            going = takeBlock(at, marks[block]);
        }
        batch = batch * 2 < LargestBatch ? batch * 2 : LargestBatch;
    }
    // The last bytes, in a block of their own: what follows them is no CR,
    // LF or Ctrl-Z, and marks nothing.
    std::size_t left = size - at;
    if (going && left > 0) {
        char last[BlockSize] = {};
        std::memcpy(last, data + at, left);
        MarkBlocks(last, 1, Ends, carry, marks);
        Mask inside = (static_cast<Mask>(1) << left) - 1;
        takeBlock(at, Marks{marks[0].Lfs & inside, marks[0].Broken & inside});
    }
    scan.LineStart = lineStart;
    scan.Count = count;
    scan.Written = written;
}

}  // namespace

bool UseBlockMarker(BlockMarker marker)
{
    MarkBlocksProcedure procedure = MarkerProcedure(marker);
    if (procedure != nullptr) {
        ChosenMarker = procedure;
    }
    return procedure != nullptr;
}

ReadyLines FindReadyLines(const char* data, std::size_t size, LineEnds ends)
{
    Scan scan{data, 0, 0, nullptr, 0, 0};
    if (ends == LineEnds::CrLf) {
        ScanLinesAs<LineEnds::CrLf, false>(scan, size);
    } else {
        ScanLinesAs<LineEnds::Lf, false>(scan, size);
    }
    return {scan.LineStart, scan.Count};
}

ReadyLines CopyReadyLfLines(const char* data, std::size_t size, char* out, std::size_t room, std::size_t& written)
{
    Scan scan{data, 0, 0, out, room, 0};
    ScanLinesAs<LineEnds::Lf, true>(scan, size);
    written = scan.Written;
    return {scan.LineStart, scan.Count};
}
