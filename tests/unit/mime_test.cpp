/*
 * Checks the pieces an attachment part is made of. The base64 line writer is compared with a
 * reference that encodes the whole and cuts it afterwards, both in one call and as a stream whose
 * leftover bytes pass from call to call in a Base64Held. Those tests run for two ways of encoding,
 * a setting that outlives the call and that the fixture therefore sets before a test and puts back
 * after it. Tables and single checks then cover file name parameters, part headers, boundaries,
 * file name splitting and media types.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "common/base64.h"
#include "message/base64_lines.h"
#include "message/mime.h"
#include "platform/posix/media_types.h"

namespace {

// The lines as the base64 of the whole, cut every 76 characters.
std::string ExpectedLines(const std::string& data)
{
    std::string whole;
    // Encoding before cutting keeps the reference free of any line logic. 58 bytes give 80
    // characters, so a line of 76 and a line of 4 with the padding.
    AppendBase64(whole, data);
    std::string lines;
    // substr stops at the end of the text, so the last line may be short but still gets its CRLF.
    // Empty data gives no line at all.
    for (std::size_t at = 0; at < whole.size(); at += 76) {
        lines += whole.substr(at, 76) + "\r\n";
    }
    return lines;
}

std::string Pattern(std::size_t size)
{
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        // The second term shifts the sequence every 128 bytes, so it does not start over after
        // 256: byte 0 is 0, byte 1 is 167, and byte 256 is 26. Bytes taken from the wrong block or
        // in the wrong order thus tend to show.
        data[i] = static_cast<char>((i * 167 + (i >> 7) * 13) & 0xff);
    }
    return data;
}

// Each way of encoding whole lines, where this processor has it.
class Base64LinesWay : public ::testing::TestWithParam<Base64Way> {
protected:
    void SetUp() override
    {
        // Skipping here keeps the test body from running, which would otherwise test whichever way
        // was set before.
        if (!UseBase64Way(GetParam())) {
            GTEST_SKIP() << "not on this processor";
        }
    }
    // Runs after a skipped SetUp too, so later tests start from the same way whatever ran before
    // them.
    void TearDown() override { UseBase64Way(Base64Way::OneByOne); }
};

INSTANTIATE_TEST_SUITE_P(Ways, Base64LinesWay, ::testing::Values(Base64Way::OneByOne, Base64Way::Ssse3),
                         [](const ::testing::TestParamInfo<Base64Way>& info) {
                             // A further way in Values needs a name of its own here: this calls
                             // all but Ssse3 "OneByOne", and GoogleTest does not accept two tests
                             // of one name.
                             return info.param == Base64Way::Ssse3 ? "Ssse3" : "OneByOne";
                         });

TEST_P(Base64LinesWay, AreTheBase64OfTheWholeInLinesOf76)
{
    // Every length around the line and group sizes, and a few long ones.
    std::vector<std::size_t> sizes;
    for (std::size_t size = 0; size <= 4 * Base64LineBytes + 3; ++size) {
        sizes.push_back(size);
    }
    // 57 bytes fill a line of 76 characters, so the first size is 1150 full lines and the second
    // leaves a single byte, a last line of four characters ending in "==".
    for (std::size_t size : {57u * 1150u, 57u * 1150u + 1u, 100000u, 65536u}) {
        sizes.push_back(size);
    }
    for (std::size_t size : sizes) {
        std::string data = Pattern(size);
        // The 16 spare bytes are a guard. '#' is in neither the base64 alphabet nor CRLF, so a
        // write past the promised length changes it. They also make &out[0] point at real storage
        // for size 0.
        std::string out(Base64LinesLength(size) + 16, '#');
        std::size_t written = WriteBase64Lines(reinterpret_cast<const unsigned char*>(data.data()), size, &out[0]);
        ASSERT_EQ(written, Base64LinesLength(size)) << size;
        ASSERT_EQ(out.substr(0, written), ExpectedLines(data)) << size;
        ASSERT_EQ(out.substr(written), std::string(16, '#')) << "wrote past its length at " << size;
    }
}

TEST_P(Base64LinesWay, EveryByteValueInEveryPlaceOfAGroup)
{
    std::string data;
    for (int shift = 0; shift < 3; ++shift) {
        data += std::string(static_cast<std::size_t>(shift), 'a');
        for (int value = 0; value < 256; ++value) {
            data += static_cast<char>(value);
        }
    }
    // The room is exactly the promised length, and its zero bytes would show up in the comparison
    // wherever nothing was written.
    std::string out(Base64LinesLength(data.size()), '\0');
    WriteBase64Lines(reinterpret_cast<const unsigned char*>(data.data()), data.size(), &out[0]);
    EXPECT_EQ(out, ExpectedLines(data));
}

// The lines of data given in pieces that end at each of ends (the last one
// data's size), each piece's lines written into just the room they take,
// then the stream's end.
std::string LinesInPieces(const std::string& data, const std::vector<std::size_t>& ends)
{
    const std::string guard(16, '#');
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(data.data());
    Base64Held held{};
    std::string lines;
    std::size_t from = 0;
    for (std::size_t end : ends) {
        // Bytes held from earlier pieces count towards full lines, and the sum is taken before the
        // call because the call changes what is held. With 57 bytes to a line and 43 held, a piece
        // of 57 gives (43 + 57) / 57 = 1 line and leaves 43 held again. A piece that fills no line
        // has no room but the guard.
        std::size_t room = (held.Length + end - from) / Base64LineBytes * Base64WireLine;
        std::string out(room, '\0');
        out += guard;
        std::size_t written = WriteBase64Lines(held, bytes + from, end - from, &out[0]);
        // These are EXPECTs because GoogleTest's ASSERT macros return without a value, which a
        // function returning a string cannot do.
        EXPECT_EQ(written, room) << "piece " << from << ".." << end;
        EXPECT_EQ(out.substr(room), guard) << "wrote past its room in piece " << from << ".." << end;
        lines += out.substr(0, written);
        from = end;
    }
    std::string last(Base64WireLine, '\0');
    last += guard;
    // Whatever is still held becomes the last, possibly short line. It never needs more than one
    // wire line, and nothing is written when the data ended on a full line.
    std::size_t written = EndBase64Lines(held, &last[0]);
    EXPECT_EQ(last.substr(Base64WireLine), guard);
    EXPECT_EQ(held.Length, 0u);
    return lines + last.substr(0, written);
}

TEST_P(Base64LinesWay, AStreamCutAnywhereComesOutAsWhole)
{
    for (std::size_t size = 0; size <= 2 * Base64LineBytes + 3; ++size) {
        std::string data = Pattern(size);
        // Cuts at 0 and at size are included on purpose: they give an empty first or second piece,
        // which must leave the stream as it was.
        for (std::size_t cut = 0; cut <= size; ++cut) {
            ASSERT_EQ(LinesInPieces(data, {cut, size}), ExpectedLines(data)) << size << " cut at " << cut;
        }
    }
}

TEST_P(Base64LinesWay, AStreamInPiecesOfAnySizeComesOutAsWhole)
{
    std::string data = Pattern(5 * Base64LineBytes + 7);
    for (std::size_t piece = 1; piece <= Base64LineBytes + 3; ++piece) {
        std::vector<std::size_t> ends;
        // The strict comparison leaves the final end to the push_back below. With 292 bytes in
        // pieces of 4, the loop stops at 288 and 292 is added once, so the last piece is never
        // empty.
        for (std::size_t end = piece; end < data.size(); end += piece) {
            ends.push_back(end);
        }
        ends.push_back(data.size());
        ASSERT_EQ(LinesInPieces(data, ends), ExpectedLines(data)) << "pieces of " << piece;
    }
    // Reads of a file that met its end for a while: a short one, then
    // whole blocks behind it.
    std::string large = Pattern(3 * 57 * 1150 + 100);
    // 100 bytes give one line and leave 43 held. Each block of 57 * 1150 bytes then completes that
    // line with its first 14 bytes and leaves 43 again, so no line starts where a block does.
    EXPECT_EQ(LinesInPieces(large, {100, 100 + 57 * 1150, 100 + 2 * 57 * 1150, large.size()}), ExpectedLines(large));
}

// Name also becomes part of the test's name, so it may hold only letters and digits and must be
// unique in the table.
struct ParameterCase {
    const char* Name;
    std::string Value;
    std::string Charset;
    std::string Expected;
};

void PrintTo(const ParameterCase& c, std::ostream* os)
{
    *os << c.Name;
}

class Rfc2231 : public testing::TestWithParam<ParameterCase> {};

TEST_P(Rfc2231, WritesTheValueAsItMust)
{
    const ParameterCase& c = GetParam();
    std::string written = Rfc2231Parameter("filename", c.Value, c.Charset);
    EXPECT_EQ(written, c.Expected);
    // Every line fits within 78 bytes with its blank in front and ";" behind.
    std::size_t start = 0;
    for (;;) {
        std::size_t end = written.find("\r\n", start);
        std::string line = written.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // The ";" is taken off because the sum below counts one for it on all lines, the last
        // included.
        if (!line.empty() && line.back() == ';') {
            line.pop_back();
        }
        EXPECT_LE(1 + line.size() + 1, 78u) << line;
        if (end == std::string::npos) {
            break;
        }
        // Skips CR, LF and the blank that opens a folded line; the sum above counts that blank.
        start = end + 3;
    }
}

const std::string Long = std::string(70, 'x') + ".txt";
// filename*0=" takes 12 bytes and the closing quote one. With the blank in front and the ";"
// behind, 78 leaves 63 bytes for the name.
const std::string LongQuoted = "filename*0=\"" + std::string(63, 'x') + "\";\r\n filename*1=\"" +
                               std::string(7, 'x') + ".txt\"";

// Sections break between units, not inside them. After 62 x one byte is free, but \" needs two and
// moves on whole. In the percent-encoded form 57 bytes remain behind filename*0*=UTF-8'', which is
// 19 triplets, or 13 letters and 14 triplets with two bytes unused. Literals are split before
// "e.txt" because e is a hex digit and would be drawn into the \x escape.
INSTANTIATE_TEST_SUITE_P(
    Names, Rfc2231,
    testing::Values(
        ParameterCase{"Plain", "report.pdf", "UTF-8", "filename=\"report.pdf\""},
        ParameterCase{"Blanks", "a b;c=d.txt", "UTF-8", "filename=\"a b;c=d.txt\""},
        ParameterCase{"QuoteAndBackslashEscaped", "a\"b\\c", "UTF-8", "filename=\"a\\\"b\\\\c\""},
        ParameterCase{"Empty", "", "UTF-8", "filename=\"\""},
        ParameterCase{"NonAscii", "Gr\xc3\xbc\xc3\x9f" "e.txt", "UTF-8", "filename*=UTF-8''Gr%C3%BC%C3%9Fe.txt"},
        ParameterCase{"OtherCharset", "Gr\xfc\xdf" "e.txt", "ISO-8859-1", "filename*=ISO-8859-1''Gr%FC%DFe.txt"},
        ParameterCase{"ControlByteEncoded", "a\tb\nc", "UTF-8", "filename*=UTF-8''a%09b%0Ac"},
        ParameterCase{"EncodedWordLookalikeEncoded", "=?x?=", "UTF-8", "filename*=UTF-8''%3D%3Fx%3F%3D"},
        ParameterCase{"SpecialsEscaped", "\xc3\xa9 '*%;\"", "UTF-8", "filename*=UTF-8''%C3%A9%20%27%2A%25%3B%22"},
        ParameterCase{"LongQuotedInSections", Long, "UTF-8", LongQuoted},
        ParameterCase{"QuotedFitsToTheLastByte", std::string(61, 'x') + "\"\"", "UTF-8",
                      "filename=\"" + std::string(61, 'x') + "\\\"\\\"\""},
        ParameterCase{"QuotedEscapeNeverCut", std::string(62, 'x') + "\"\"", "UTF-8",
                      "filename*0=\"" + std::string(62, 'x') + "\";\r\n filename*1=\"\\\"\\\"\""},
        ParameterCase{"LongEncodedInSections", std::string(20, '\xc3') + "z", "UTF-8",
                      "filename*0*=UTF-8''%C3%C3%C3%C3%C3%C3%C3%C3%C3%C3%C3%C3%C3%C3%C3%C3%C3%C3%C3;\r\n"
                      " filename*1*=%C3z"},
        ParameterCase{"PercentTripletNeverCut", std::string(13, 'y') + std::string(16, '\xe2'), "UTF-8",
                      "filename*0*=UTF-8''yyyyyyyyyyyyy%E2%E2%E2%E2%E2%E2%E2%E2%E2%E2%E2%E2%E2%E2;\r\n"
                      " filename*1*=%E2%E2"}),
    [](const testing::TestParamInfo<ParameterCase>& info) { return info.param.Name; });

TEST(Rfc2047Name, QuotedAsItIsOrInEncodedWords)
{
    EXPECT_EQ(Rfc2047NameParameter("a \"b\".pdf", "UTF-8"), "name=\"a \\\"b\\\".pdf\"");
    EXPECT_EQ(Rfc2047NameParameter("Gr\xc3\xbc\xc3\x9f" "e.txt", "UTF-8"), "name=\"=?UTF-8?B?R3LDvMOfZS50eHQ=?=\"");
    // An ASCII name too long for its line goes in sections, each line within 78.
    EXPECT_EQ(Rfc2047NameParameter(std::string(80, 'q') + ".csv", "UTF-8"),
              "name*0=\"" + std::string(67, 'q') + "\";\r\n name*1=\"" + std::string(13, 'q') + ".csv\"");
    // 62 bytes make 84 characters of base64, more than the 75 that RFC 2047 allows a whole encoded
    // word, so a second word must follow after a blank.
    std::string longName = Rfc2047NameParameter(std::string(60, 'x') + "\xc3\xa9", "UTF-8");
    EXPECT_EQ(longName.find("name=\"=?UTF-8?B?"), 0u);
    EXPECT_NE(longName.find("?= =?UTF-8?B?"), std::string::npos) << longName;
}

TEST(AttachmentPart, HeaderLinesInOrderNoneBeginningWithAPeriod)
{
    // SMTP gives a period at the start of a line a special meaning. The name begins with one here,
    // yet stands behind name=" or filename=" on its line. The empty line at the end closes the
    // headers, so the base64 lines can follow directly.
    std::string start = AttachmentPartStart("=_B", ".hidden", "text/plain", "UTF-8");
    EXPECT_EQ(start,
              "\r\n--=_B\r\n"
              "Content-Type: text/plain; name=\".hidden\"\r\n"
              "Content-Disposition: attachment;\r\n filename=\".hidden\"\r\n"
              "Content-Transfer-Encoding: base64\r\n\r\n");
    EXPECT_EQ(ClosingDelimiter("=_B"), "\r\n--=_B--\r\n");
}

TEST(Boundary, HoldsAtLeast128RandomBitsAndNeverRepeats)
{
    std::string first;
    std::string second;
    ASSERT_TRUE(NewBoundary(first));
    ASSERT_TRUE(NewBoundary(second));
    EXPECT_NE(first, second);
    // Two characters of prefix and two hex digits for each random byte; 128 bits need at least 16
    // bytes, which makes 34 characters.
    ASSERT_EQ(first.size(), 2 + 2 * BoundaryRandomBytes);
    EXPECT_GE(BoundaryRandomBytes * 8, 128u);
    // "=_" cannot occur in base64 text, where "=" is only padding and "_" is not in the alphabet,
    // so the boundary cannot be mistaken for content.
    EXPECT_EQ(first.substr(0, 2), "=_");
    EXPECT_EQ(first.find_first_not_of("0123456789ABCDEF", 2), std::string::npos);
}

TEST(FileNames, BaseNameAndExtension)
{
    // The second argument is a set of separators. With "/" alone a backslash is an ordinary
    // character of the name; with "\/:" the last of any of the three ends the directory part.
    EXPECT_EQ(BaseName("/a/b/c.txt", "/"), "c.txt");
    EXPECT_EQ(BaseName("c.txt", "/"), "c.txt");
    EXPECT_EQ(BaseName("a\\b.txt", "/"), "a\\b.txt");
    EXPECT_EQ(BaseName("C:\\dir\\b.txt", "\\/:"), "b.txt");
    EXPECT_EQ(BaseName("C:b.txt", "\\/:"), "b.txt");
    EXPECT_EQ(FileExtension("Report.PDF"), "pdf");
    EXPECT_EQ(FileExtension("a.tar.gz"), "gz");
    // A period at the very start marks a hidden file and not an extension, and one at the very end
    // has nothing behind it. Both give an empty extension.
    EXPECT_EQ(FileExtension(".profile"), "");
    EXPECT_EQ(FileExtension("README"), "");
    EXPECT_EQ(FileExtension("trailing."), "");
}

TEST(MediaTypes, OnlyATypeAndASubtypeOfTokens)
{
    for (const char* good : {"application/pdf", "text/x-c++src", "application/vnd.ms-excel"}) {
        EXPECT_TRUE(IsMediaType(good)) << good;
    }
    // A type stands in a header line, so one with a line break could add a header of its own.
    // Parameters are refused as well, since a bare type and subtype are asked for.
    for (const char* bad : {"", "pdf", "/pdf", "text/", "text/plain; charset=x", "a/b/c", "text/pl ain",
                            "text/plain\r\nBcc: x", "te\x7fxt/plain", "text/\xc3\xa9"}) {
        EXPECT_FALSE(IsMediaType(bad)) << bad;
    }
}

TEST(MediaTypes, ReadFromATableOfTheFormOfMimeTypes)
{
    // mkstemp replaces the X's in place, so this has to be a writable array.
    char path[] = "/tmp/quorlex-mime-types-XXXXXX";
    int descriptor = mkstemp(path);
    ASSERT_GE(descriptor, 0);
    // The stream takes over the descriptor, and fclose below closes both and flushes the table
    // before it is read.
    std::FILE* file = fdopen(descriptor, "w");
    std::fputs("# comment pdf\n\napplication/pdf\t\tpdf\ntext/plain txt  text # asc\n"
               "image/x-one  dup\nimage/x-two  dup\nx/none\n",
               file);
    std::fclose(file);
    std::string type;
    EXPECT_TRUE(MediaTypeFromFile(path, "pdf", type));
    EXPECT_EQ(type, "application/pdf");
    EXPECT_TRUE(MediaTypeFromFile(path, "text", type));
    EXPECT_EQ(type, "text/plain");
    EXPECT_TRUE(MediaTypeFromFile(path, "dup", type));
    EXPECT_EQ(type, "image/x-one");
    // What follows a "#" is comment even behind a valid entry, so asc is no extension of
    // text/plain. Likewise "none" is only the subtype of a line that lists no extensions.
    EXPECT_FALSE(MediaTypeFromFile(path, "asc", type));
    EXPECT_FALSE(MediaTypeFromFile(path, "comment", type));
    EXPECT_FALSE(MediaTypeFromFile(path, "none", type));
    std::remove(path);
    // No table: no type, and no failure.
    EXPECT_FALSE(MediaTypeFromFile(path, "pdf", type));
}

}  // namespace
