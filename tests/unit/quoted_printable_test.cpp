/*
 * Encodes lines as quoted-printable and reads them back with a decoder that also checks the form
 * of the encoded text. Encoded drives the encoder in order: a start with the callback Collect, any
 * number of appends for a line, then an end for that line. The round trips show that nothing is
 * lost however a line is cut into pieces, and KnownForms pins exact output.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "message/quoted_printable.h"

namespace {

// The context is the vector given to StartQuotedPrintable. The line is copied into a string of its
// own, so nothing depends on how long the view stays valid.
void Collect(void* context, std::string_view line)
{
    static_cast<std::vector<std::string>*>(context)->emplace_back(line);
}

// Encodes lines, each fed in pieces of at most piece bytes (0: whole).
std::vector<std::string> Encoded(const std::vector<std::string>& lines, std::size_t piece = 0)
{
    std::vector<std::string> out;
    QuotedPrintableEncoder encoder;
    StartQuotedPrintable(encoder, Collect, &out);
    for (const std::string& line : lines) {
        std::string_view rest = line;
        // An empty line makes no append at all; ending it must still give one empty encoded line.
        while (!rest.empty()) {
            std::size_t take = piece == 0 || piece > rest.size() ? rest.size() : piece;
            AppendQuotedPrintable(encoder, rest.substr(0, take));
            rest.remove_prefix(take);
        }
        // Until this call the encoder cannot tell whether a blank was the line's last byte, which
        // decides between a plain blank and =20.
        EndQuotedPrintableLine(encoder);
    }
    return out;
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    // Capitals only: "=3d" counts as a broken escape.
    return (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
}

// A strict reader: checks every rule an encoded line must keep, and gives
// the lines back.
std::vector<std::string> Decoded(const std::vector<std::string>& encoded)
{
    std::vector<std::string> lines;
    std::string current;
    for (const std::string& line : encoded) {
        EXPECT_LE(line.size(), QuotedPrintableLineLimit) << line;
        // An equals sign at the very end cannot start an escape, which needs two digits after it,
        // so it is a soft break.
        bool soft = !line.empty() && line.back() == '=';
        std::size_t end = soft ? line.size() - 1 : line.size();
        if (!soft && end > 0) {
            EXPECT_TRUE(line[end - 1] != ' ' && line[end - 1] != '\t') << "blank at the end: " << line;
        }
        for (std::size_t i = 0; i < end; ++i) {
            unsigned char byte = static_cast<unsigned char>(line[i]);
            EXPECT_TRUE((byte >= 32 && byte <= 126) || byte == '\t') << line;
            if (line[i] != '=') {
                current += line[i];
                continue;
            }
            // Both digits must lie before end, so an escape may not be split by a soft break. For
            // "a=3Db", i is 1 and end is 5: the digits 3 and 13 give 61, the equals sign.
            int high = i + 2 < end ? HexValue(line[i + 1]) : -1;
            int low = i + 2 < end ? HexValue(line[i + 2]) : -1;
            EXPECT_TRUE(high >= 0 && low >= 0) << "broken escape in " << line;
            current += static_cast<char>(high * 16 + low);
            i += 2;
        }
        // After a soft break current is kept, and the next encoded line goes on with it.
        if (!soft) {
            lines.push_back(current);
            current.clear();
        }
    }
    EXPECT_TRUE(current.empty()) << "the last line ends in a soft break";
    return lines;
}

std::string AllBytes()
{
    std::string bytes;
    for (int i = 0; i < 256; ++i) {
        bytes += static_cast<char>(i);
    }
    return bytes;
}

// An array and not a pointer, so that sizeof counts past the NUL inside it; the row takes off one
// for the ending NUL.
constexpr char ControlBytes[] = "nul\0 bell\x07 del\x7f cr\r lf\n";

struct QpCase {
    const char* Name;
    std::string Line;
};

void PrintTo(const QpCase& c, std::ostream* os)
{
    *os << c.Name;
}

class QpLines : public testing::TestWithParam<QpCase> {};

TEST_P(QpLines, DecodeBackTheSameInAnyPieces)
{
    std::vector<std::string> whole = Encoded({GetParam().Line});
    EXPECT_EQ(Decoded(whole), std::vector<std::string>{GetParam().Line});
    for (std::size_t piece = 1; piece <= GetParam().Line.size(); ++piece) {
        ASSERT_EQ(Encoded({GetParam().Line}, piece), whole) << "pieces of " << piece;
    }
}

INSTANTIATE_TEST_SUITE_P(
    QuotedPrintable, QpLines,
    testing::Values(QpCase{"Empty", ""},
                    QpCase{"Plain", "Hello, world."},
                    QpCase{"TrailingSpace", "end "},
                    QpCase{"TrailingTab", "end\t"},
                    QpCase{"TrailingRunOfBlanks", "end \t  \t "},
                    QpCase{"OnlyBlanks", std::string(200, ' ')},
                    QpCase{"InnerBlanks", "a \t b"},
                    QpCase{"Equals", "a=b==c="},
                    QpCase{"EightBit", "caf\xc3\xa9 \xff\x80 \xe9t\xe9"},
                    QpCase{"ControlBytes", std::string(ControlBytes, sizeof ControlBytes - 1)},
                    QpCase{"EveryByte", AllBytes() + AllBytes()},
                    QpCase{"Long", std::string(500, 'x')},
                    QpCase{"BlankAtTheBreak", std::string(74, 'x') + " " + std::string(80, 'y')},
                    QpCase{"BlankEndsAFullLine", std::string(75, 'x') + " "},
                    QpCase{"BlankEndsAlmostFullLine", std::string(73, 'x') + " "},
                    QpCase{"EscapesAcrossTheBreak", std::string(74, 'x') + "==" + std::string(76, '\xe9')},
                    QpCase{"LongWithBlanks", std::string(100, 'a') + std::string(100, ' ') + std::string(100, 'b') + " "}),
    [](const testing::TestParamInfo<QpCase>& info) { return info.param.Name; });

// One column is kept for the soft break: 76 x become 75 and "=", then "x", although 76 characters
// would fit. An escape moves to the next line as a whole, and of several blanks at the end of a
// line just the last is escaped.
TEST(QuotedPrintable, KnownForms)
{
    struct {
        std::string Line;
        std::vector<std::string> Encoded;
    } const cases[] = {
        {"", {""}},
        {"a=b", {"a=3Db"}},
        {"end ", {"end=20"}},
        {"end\t", {"end=09"}},
        {"a  b  ", {"a  b =20"}},
        {"caf\xc3\xa9", {"caf=C3=A9"}},
        {std::string(76, 'x'), {std::string(75, 'x') + "=", "x"}},
        {std::string(75, 'x'), {std::string(75, 'x')}},
        {std::string(74, 'x') + "=", {std::string(74, 'x') + "=", "=3D"}},
        {std::string(75, 'x') + " ", {std::string(75, 'x') + "=", "=20"}},
        {std::string(74, 'x') + " y", {std::string(74, 'x') + " =", "y"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Encoded({c.Line}), c.Encoded) << c.Line;
    }
}

TEST(QuotedPrintable, LinesStaySeparate)
{
    // Blanks at the end, an empty line and a line of escapes stand next to each other, so state
    // left over from one line would show in the next.
    std::vector<std::string> lines = {"first ", "", "=", std::string(300, '\xe9'), "last\t"};
    EXPECT_EQ(Decoded(Encoded(lines)), lines);
    EXPECT_EQ(Decoded(Encoded(lines, 7)), lines);
}

// A line far longer than any buffer, fed as the body would feed it.
TEST(QuotedPrintable, HugeLineInBlocks)
{
    std::string line;
    for (int i = 0; i < (1 << 21); ++i) {
        // The remainder runs up to 8, the place of the literal's ending NUL, so a NUL byte is part
        // of the pattern too.
        line += static_cast<char>("ab =\xe9\tz "[i % 9]);
    }
    // A block of 65536 bytes is 7281 patterns and 7 bytes, so one cut falls at another place in
    // the pattern than the cut before it.
    std::vector<std::string> encoded = Encoded({line}, 64 * 1024);
    EXPECT_EQ(encoded, Encoded({line}));
    EXPECT_EQ(Decoded(encoded), std::vector<std::string>{line});
}

}  // namespace
