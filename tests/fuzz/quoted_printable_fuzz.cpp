// The streaming quoted-printable encoder: every encoded line is at most 76
// bytes of printable ASCII (and blanks inside it), '=' only as "=XX" or as
// the soft break at its end, no blank at its end; the lines decode back to
// the input; and the pieces a line comes in change nothing.
//
// The first byte gives how many piece sizes follow (0 to 7; none: each line
// in one piece), then the sizes, then the byte that ends an input line; the
// rest is the input.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "message/quoted_printable.h"

namespace {

void Collect(void* context, std::string_view line)
{
    static_cast<std::vector<std::string>*>(context)->emplace_back(line);
}

std::vector<std::string_view> InputLines(std::string_view text, char end)
{
    std::vector<std::string_view> lines;
    for (;;) {
        std::size_t at = text.find(end);
        lines.push_back(text.substr(0, at));
        if (at == std::string_view::npos) {
            return lines;
        }
        text.remove_prefix(at + 1);
    }
}

std::vector<std::string> Encode(const std::vector<std::string_view>& lines, std::string_view pieces)
{
    std::vector<std::string> out;
    QuotedPrintableEncoder encoder;
    StartQuotedPrintable(encoder, Collect, &out);
    std::size_t piece = 0;
    for (std::string_view line : lines) {
        if (pieces.empty()) {
            AppendQuotedPrintable(encoder, line);
        }
        while (!pieces.empty() && !line.empty()) {
            std::size_t take = static_cast<unsigned char>(pieces[piece++ % pieces.size()]);
            if (take == 0) {
                // An empty piece, then a byte.
                AppendQuotedPrintable(encoder, {});
                take = 1;
            }
            take = take < line.size() ? take : line.size();
            AppendQuotedPrintable(encoder, line.substr(0, take));
            line.remove_prefix(take);
        }
        EndQuotedPrintableLine(encoder);
    }
    return out;
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    return c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

bool GoesAsItIs(unsigned char byte)
{
    return byte >= 33 && byte <= 126 && byte != '=';
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Checks one encoded line and appends what it stands for to decoded. True
// when it ends in a soft line break.
bool DecodeLine(std::string_view line, std::string& decoded)
{
    FUZZ_CHECK(line.size() <= QuotedPrintableLineLimit);
    FUZZ_CHECK(line.empty() || !IsBlank(line.back()));
    for (std::size_t at = 0; at < line.size(); ++at) {
        char c = line[at];
        FUZZ_CHECK(GoesAsItIs(static_cast<unsigned char>(c)) || IsBlank(c) || c == '=');
        if (c != '=') {
            decoded += c;
            continue;
        }
        if (at + 1 == line.size()) {
            return true;
        }
        FUZZ_CHECK(at + 2 < line.size());
        int high = HexValue(line[at + 1]);
        int low = HexValue(line[at + 2]);
        FUZZ_CHECK(high >= 0 && low >= 0);
        unsigned char byte = static_cast<unsigned char>(high * 16 + low);
        // Only what cannot go as it is: printable bytes never, a blank only
        // at the end of its input line.
        FUZZ_CHECK(!GoesAsItIs(byte));
        if (IsBlank(static_cast<char>(byte))) {
            FUZZ_CHECK(at + 3 == line.size());
        }
        decoded += static_cast<char>(byte);
        at += 2;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1) {
        return 0;
    }
    std::size_t count = data[0] % 8;
    if (size < 2 + count) {
        return 0;
    }
    std::string_view all(reinterpret_cast<const char*>(data), size);
    std::string_view pieces = all.substr(1, count);
    char end = all[1 + count];
    std::vector<std::string_view> lines = InputLines(all.substr(2 + count), end);

    std::vector<std::string> whole = Encode(lines, {});
    FUZZ_CHECK(Encode(lines, pieces) == whole);

    std::size_t next = 0;
    for (std::string_view line : lines) {
        std::string decoded;
        bool soft = true;
        while (soft) {
            FUZZ_CHECK(next < whole.size());
            soft = DecodeLine(whole[next], decoded);
            // A blank held back is encoded only at the end of its input line.
            if (!soft && !decoded.empty() && IsBlank(decoded.back())) {
                FUZZ_CHECK(whole[next].size() >= 3 && whole[next][whole[next].size() - 3] == '=');
            }
            ++next;
        }
        FUZZ_CHECK(decoded == line);
    }
    FUZZ_CHECK(next == whole.size());
    return 0;
}
