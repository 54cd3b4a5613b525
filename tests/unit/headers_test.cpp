/*
 * Checks how header fields are folded, encoded and put together into a complete message header.
 * Small helpers split folded text into lines, join it again, test the folding rules and decode
 * encoded-words, so most tests compare a round trip with the input instead of fixed output. The
 * exact order of fields is pinned by literal blocks. At the end, composed messages are written to
 * a temporary file and read by Python's email package, whose findings come back as hex and must
 * match the input.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "common/base64.h"
#include "message/headers.h"

namespace {

// Returns at least one line, even for empty text. A line end at the very end yields a last empty
// line, which ExpectWellFolded rejects, so the single-field functions must return their text
// without a closing CRLF.
std::vector<std::string> LinesOf(const std::string& folded)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = folded.find("\r\n", start);
        lines.push_back(folded.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) {
            return lines;
        }
        start = end + 2;
    }
}

// Removes only the CRLF pairs and keeps the blank that begins the next line. Folding puts a CRLF
// in front of blanks already there, so this gives back the original bytes exactly.
std::string Unfolded(const std::string& folded)
{
    std::string line;
    for (const std::string& piece : LinesOf(folded)) {
        line += piece;
    }
    return line;
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// The rules of a folded header: each line within limit unless it has no
// place to fold, none all blanks or ending in one where it was folded,
// every line after the first beginning with a blank, and no CR or LF but
// the line ends.
void ExpectWellFolded(const std::string& folded, std::size_t limit)
{
    std::vector<std::string> lines = LinesOf(folded);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        ASSERT_FALSE(line.empty()) << folded;
        EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos);
        EXPECT_LE(line.size(), HeaderLineLimit);
        EXPECT_NE(line.find_first_not_of(" \t"), std::string::npos) << "a line of blanks";
        // The last line was not folded, so it may keep blanks that end the text itself, as in a
        // subject ending with a tab.
        if (i + 1 < lines.size()) {
            EXPECT_FALSE(IsBlank(line.back())) << "a blank before the fold: " << line;
        }
        if (i > 0) {
            EXPECT_TRUE(IsBlank(line.front())) << line;
        }
        if (line.size() > limit) {
            // Overlong only when no blank run inside it could have been the
            // fold; the one between the field name and its text is none.
            std::size_t word = line.find_first_not_of(" \t");
            // On the first line the search starts behind the colon. Otherwise the blank after
            // "Subject:" would count as a missed fold, and a long single word would fail although
            // nothing better was possible.
            if (i == 0) {
                word = line.find_first_not_of(" \t", line.find(':') + 1);
            }
            EXPECT_EQ(line.find_first_of(" \t", word), std::string::npos) << "could have folded: " << line;
        }
    }
}

// Decodes "=?charset?B?...?=" words separated by blanks; other text as it is.
std::string DecodedWords(const std::string& value, const std::string& charset)
{
    std::string prefix = "=?" + charset + "?B?";
    std::string text;
    std::size_t at = value.find_first_not_of(" \t");
    while (at != std::string::npos) {
        std::size_t end = value.find_first_of(" \t", at);
        std::string word = value.substr(at, end == std::string::npos ? std::string::npos : end - at);
        std::string bytes;
        EXPECT_EQ(word.rfind(prefix, 0), 0u) << word;
        EXPECT_LE(word.size(), 75u);
        EXPECT_TRUE(DecodeBase64(word.substr(prefix.size(), word.size() - prefix.size() - 2), bytes)) << word;
        text += bytes;
        at = end == std::string::npos ? end : value.find_first_not_of(" \t", end);
    }
    return text;
}

// Numbers the words so that a lost, doubled or swapped one shows in a comparison: Words(3, "word")
// gives "word0 word1 word2".
std::string Words(int count, const char* word)
{
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += (i == 0 ? "" : " ") + std::string(word) + std::to_string(i);
    }
    return text;
}

TEST(Headers, FoldingKeepsTheRulesAndUnfoldsToTheLine)
{
    // Covers runs of mixed blanks, words longer than a line, blanks at the start and end, and a
    // line without any blank. With 70 x, eight blanks and 70 y, the blanks must all move to the
    // next line, making 8 + 70 = 78 characters, because none may stay before the fold. The three
    // blanks at the end must not become a line of their own.
    const std::string lines[] = {
        "Subject: short",
        "Subject: " + Words(40, "word"),
        "Subject: " + Words(30, "a\t  b"),
        "Subject: " + std::string(90, 'x') + " tail " + std::string(200, 'y') + " " + Words(20, "z"),
        "Subject:    " + Words(20, "lead"),
        "Subject: " + Words(20, "end") + "   ",
        "Subject: " + std::string(70, 'x') + "        " + std::string(70, 'y'),
        "Subject:" + std::string(100, 'x'),
        "To: " + Words(30, "person@example.com,"),
    };
    for (const std::string& line : lines) {
        std::string folded = FoldHeaderLine(line, HeaderFoldLimit);
        EXPECT_EQ(Unfolded(folded), line);
        ExpectWellFolded(folded, HeaderFoldLimit);
    }
}

TEST(Headers, FoldsAsLateAsItCan)
{
    // The first line expected is 9 + 60 + 1 + 8 = 78 characters long. A fold after the a's would
    // keep the general rules too, so only this exact comparison catches folding that is too early.
    std::string line = "Subject: " + std::string(60, 'a') + " " + std::string(8, 'b') + " " + std::string(30, 'c');
    EXPECT_EQ(FoldHeaderLine(line, HeaderFoldLimit),
              "Subject: " + std::string(60, 'a') + " " + std::string(8, 'b') + "\r\n " + std::string(30, 'c'));
}

TEST(Headers, SubjectAsItIsOrEncoded)
{
    struct {
        const char* Name;
        std::string Subject;
        const char* Charset;
        bool Encoded;
    } const cases[] = {
        {"Ascii", "Weekly report", "UTF-8", false},
        {"LongAscii", Words(50, "item"), "UTF-8", false},
        {"WordThatJustFits", std::string(989, 'w'), "UTF-8", false},
        {"WordTooLongBesideTheName", std::string(990, 'w'), "UTF-8", true},
        {"WordTooLongToFold", std::string(998, 'w'), "UTF-8", true},
        {"Latin1", "Caf\xe9 cr\xe8me", "ISO-8859-1", true},
        {"Utf8Long", Words(30, "\xc3\xa9t\xc3\xa9\xe2\x82\xac"), "UTF-8", true},
        {"ShiftJis", "\x93\xfa\x96\x7b\x8c\xea\x95\x5c test \x93\xfa\x96\x7b\x8c\xea\x95\x5c", "Shift_JIS", true},
        {"LooksEncoded", "=?UTF-8?B?eA==?=", "UTF-8", true},
        {"BlanksKept", "  two  blanks\t", "UTF-8", false},
    };
    // The limit follows from whether encoding is expected. "Subject: " takes 9 characters, so a
    // word of 989 makes a line of 998 and stays plain, while 990 makes 999 and must be encoded.
    // The subject that already looks like an encoded-word is encoded again, since a reader would
    // otherwise show it as "x".
    for (const auto& c : cases) {
        std::string folded = SubjectHeader(c.Subject, c.Charset);
        std::size_t limit = c.Encoded ? EncodedHeaderFoldLimit : HeaderFoldLimit;
        ExpectWellFolded(folded, limit);
        std::string value = Unfolded(folded).substr(9);
        ASSERT_EQ(Unfolded(folded).substr(0, 9), "Subject: ") << c.Name;
        if (c.Encoded) {
            // ExpectWellFolded lets a line without a fold place run over. Encoded text can be cut
            // anywhere between characters, so here the limit holds without that exception.
            for (const std::string& line : LinesOf(folded)) {
                EXPECT_LE(line.size(), EncodedHeaderFoldLimit) << c.Name;
            }
            EXPECT_EQ(DecodedWords(value, c.Charset), c.Subject) << c.Name;
        } else {
            EXPECT_EQ(value, c.Subject) << c.Name;
        }
    }
    // An empty subject leaves no blank behind the colon.
    EXPECT_EQ(SubjectHeader("", "UTF-8"), "Subject:");
}

TEST(Headers, RecipientsFoldBetweenAndInsideNames)
{
    std::vector<Mailbox> to;
    // The literals are broken before an "a" because a hex escape takes in all the hex digits that
    // follow, and "\xada" would no longer be one byte.
    for (const char* text : {"a@example.com", "\"Doe, Jane\" <jane.doe@example.com>", "Bob Builder <bob@example.com>",
                             "Jos\xc3\xa9 Mar\xc3\xad" "a Garc\xc3\xad" "a L\xc3\xb3pez <jose@example.com>",
                             "<c@example.com>", "Dee <d@example.com>", "e@example.com"}) {
        to.push_back(ParseMailbox(text));
    }
    std::string folded = AddressHeader("To", to, "UTF-8");
    ExpectWellFolded(folded, EncodedHeaderFoldLimit);
    std::string value = Unfolded(folded).substr(4);
    // The entries are views, so value must stay alive while they are parsed. The comma in "Doe,
    // Jane" is quoted and must not split an entry; a wrong split shows in the count, which is
    // checked before indexing both lists.
    std::vector<std::string_view> entries = SplitAddressList(value);
    ASSERT_EQ(entries.size(), to.size()) << value;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        Mailbox back = ParseMailbox(entries[i]);
        EXPECT_EQ(back.Address, to[i].Address);
        // A plain name comes back from the parser ready to compare, while an encoded one still has
        // to be decoded.
        bool encoded = back.Name.find("=?") != std::string::npos;
        EXPECT_EQ(encoded ? DecodedWords(back.Name, "UTF-8") : back.Name, to[i].Name);
    }
}

TEST(Headers, EncodedNamesLeaveRoomForTheFieldName)
{
    // RFC 2047 2: no line of a header with an encoded-word passes 76, the
    // first one ("From: ", "To: " in front of the first word) included.
    for (const char* charset : {"UTF-8", "ISO-8859-15"}) {
        std::string sharpS = std::string(charset) == "UTF-8" ? "\xc3\x9f" : "\xdf";
        std::string name;
        // In ISO-8859-15 the 40 bytes become 56 base64 characters, and a word of 16 + 56 + 2 = 74,
        // which is within the limit for a word alone. Behind "From: " it would reach 80 and behind
        // "To: " 78, both over 76, so the first word must be made shorter. In UTF-8 the same name
        // has 80 bytes and needs several words anyway.
        for (int i = 0; i < 40; ++i) {
            name += sharpS;
        }
        for (const char* field : {"From", "To"}) {
            std::vector<Mailbox> mailboxes = {Mailbox{name, "n@example.com"}};
            std::string folded = AddressHeader(field, mailboxes, charset);
            for (const std::string& line : LinesOf(folded)) {
                EXPECT_LE(line.size(), EncodedHeaderFoldLimit) << field << " " << charset << ": " << line;
            }
            std::string value = Unfolded(folded).substr(std::string(field).size() + 2);
            // The last " <" is where the address starts; base64 contains neither character, so an
            // encoded name cannot be mistaken for it.
            std::size_t angle = value.rfind(" <");
            EXPECT_EQ(DecodedWords(value.substr(0, angle), charset), name) << field << " " << charset;
        }
    }
}

TEST(Headers, NameTooLongToFoldIsEncoded)
{
    // The name is plain ASCII and quoted, but has no blank to fold at and is longer than a line
    // may be. Encoding is what makes it divisible, and the quotes belong to the notation, so they
    // are not in the decoded name.
    std::string text = "\"" + std::string(1200, 'n') + "\" <n@example.com>";
    std::vector<Mailbox> from = {ParseMailbox(text)};
    std::string folded = AddressHeader("From", from, "UTF-8");
    ExpectWellFolded(folded, EncodedHeaderFoldLimit);
    std::string value = Unfolded(folded).substr(6);
    std::size_t angle = value.rfind(" <");
    EXPECT_EQ(value.substr(angle), " <n@example.com>");
    EXPECT_EQ(DecodedWords(value.substr(0, angle), "UTF-8"), std::string(1200, 'n'));
}

// Fills in a fixed date, message id and encoding so that composed headers can be compared byte for
// byte. The callers pass literals or strings that outlive the result, which matters if the fields
// refer to the text instead of holding it.
HeaderFields Fields(const char* from, const char* to, std::string_view subject, const char* charset)
{
    HeaderFields fields;
    fields.Date = "Tue, 22 Dec 2026 16:05:09 +0100";
    fields.From = ParseMailbox(from);
    for (std::string_view entry : SplitAddressList(to)) {
        fields.To.push_back(ParseMailbox(entry));
    }
    fields.Subject = subject;
    fields.MessageId = "<20261222150509.00112233445566778899aabbccddeeff@example.com>";
    fields.Charset = charset;
    fields.Encoding = BodyEncoding::EightBit;
    return fields;
}

TEST(Headers, TheWholeHeaderInOrder)
{
    HeaderFields fields = Fields("Jane Doe <jane@example.com>", "a@example.com, Bob <b@example.com>", "Hi", "UTF-8");
    EXPECT_EQ(ComposeHeader(fields),
              "Date: Tue, 22 Dec 2026 16:05:09 +0100\r\n"
              "From: Jane Doe <jane@example.com>\r\n"
              "To: a@example.com, Bob <b@example.com>\r\n"
              "Subject: Hi\r\n"
              "Message-ID: <20261222150509.00112233445566778899aabbccddeeff@example.com>\r\n"
              "MIME-Version: 1.0\r\n"
              "Content-Type: text/plain; charset=UTF-8\r\n"
              "Content-Transfer-Encoding: 8bit\r\n"
              "\r\n");
    // Without recipients or a message id the field is left out entirely, not written with an empty
    // value.
    fields.To.clear();
    fields.MessageId = {};
    fields.Encoding = BodyEncoding::QuotedPrintable;
    std::string block = ComposeHeader(fields);
    EXPECT_EQ(block.find("To:"), std::string::npos);
    EXPECT_EQ(block.find("Message-ID:"), std::string::npos);
    // The CRLF in front ties the match to the start of a line, and the two behind it show that
    // this field is the last before the empty line that ends the header.
    EXPECT_NE(block.find("\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"), std::string::npos);
    fields.Encoding = BodyEncoding::SevenBit;
    EXPECT_NE(ComposeHeader(fields).find("\r\nContent-Transfer-Encoding: 7bit\r\n\r\n"), std::string::npos);
}

TEST(Headers, CopiesReplyToAndTheUsersOwnInTheirPlaces)
{
    HeaderFields fields = Fields("a@example.com", "b@example.com", "Hi", "UTF-8");
    fields.Cc = {ParseMailbox("c@example.com"), ParseMailbox("Dee <d@example.com>")};
    fields.ReplyTo = {ParseMailbox("Help Desk <help@example.com>")};
    // The user's own fields keep their given order and may repeat a name: both X-Ticket lines
    // appear, with X-Empty between them. They stand after Message-ID and before the MIME fields.
    fields.Extra = {{"X-Ticket", "42"}, {"X-Empty", ""}, {"X-Ticket", "43"}};
    EXPECT_EQ(ComposeHeader(fields),
              "Date: Tue, 22 Dec 2026 16:05:09 +0100\r\n"
              "From: a@example.com\r\n"
              "Reply-To: Help Desk <help@example.com>\r\n"
              "To: b@example.com\r\n"
              "Cc: c@example.com, Dee <d@example.com>\r\n"
              "Subject: Hi\r\n"
              "Message-ID: <20261222150509.00112233445566778899aabbccddeeff@example.com>\r\n"
              "X-Ticket: 42\r\n"
              "X-Empty:\r\n"
              "X-Ticket: 43\r\n"
              "MIME-Version: 1.0\r\n"
              "Content-Type: text/plain; charset=UTF-8\r\n"
              "Content-Transfer-Encoding: 8bit\r\n"
              "\r\n");
}

// A header of the user's is made as the Subject is: as it is, folded; as
// encoded-words when it is not printable ASCII or will not fold within the
// limit, the first word sized from the room its name leaves.
TEST(Headers, TextHeadersFoldAndEncodeAsTheSubjectDoes)
{
    EXPECT_EQ(TextHeader("Subject", "x", "UTF-8"), SubjectHeader("x", "UTF-8"));
    std::string words = Words(40, "word");
    std::string folded = TextHeader("X-Words", words, "UTF-8");
    ExpectWellFolded(folded, HeaderFoldLimit);
    EXPECT_EQ(Unfolded(folded), "X-Words: " + words);
    std::string text = Words(20, "Gr\xc3\xbc\xc3\x9f" "e");
    // The longer name leaves little room: with ": " it takes 52 of 76 characters, so the first
    // word has 24. Twelve go to the frame and twelve carry base64, which is at most 9 bytes of
    // text.
    for (std::string name : {std::string("X-A"), std::string(50, 'N')}) {
        std::string encoded = TextHeader(name, text, "UTF-8");
        ExpectWellFolded(encoded, EncodedHeaderFoldLimit);
        EXPECT_LE(LongestHeaderLine(encoded), EncodedHeaderFoldLimit) << encoded;
        // Skips only the name and the colon; the blank after them is passed over by DecodedWords.
        EXPECT_EQ(DecodedWords(Unfolded(encoded).substr(name.size() + 1), "UTF-8"), text);
    }
    // One word too long for a line of its own goes as encoded-words too.
    std::string word(995, 'w');
    // With "X-A: " in front the word makes a line of 1000 characters, though it is plain ASCII.
    std::string long_word = TextHeader("X-A", word, "UTF-8");
    EXPECT_LE(LongestHeaderLine(long_word), EncodedHeaderFoldLimit);
    EXPECT_EQ(DecodedWords(Unfolded(long_word).substr(4), "UTF-8"), word);
    // A name that leaves no room for a word on its line.
    EXPECT_GT(LongestHeaderLine(TextHeader(std::string(70, 'N'), "\xc3\xa9", "UTF-8")), EncodedHeaderFoldLimit);
}

// Python's email package reads what is composed back to the given text.
// The script prints each field as the hex of its bytes in the charset.
const char* const PythonReader = R"(
import sys, email.parser, email.policy
data = open(sys.argv[1], 'rb').read()
charset = sys.argv[2]
m = email.parser.BytesParser(policy=email.policy.default).parsebytes(data)
def show(key, text): print(key, text.encode(charset).hex())
show('subject', str(m['subject']))
for key in ('from', 'to'):
    for a in m[key].addresses:
        show(key + '-name', a.display_name)
        show(key + '-address', a.username + '@' + a.domain)
show('message-id', str(m['message-id']))
show('charset', m.get_content_charset())
show('encoding', m['content-transfer-encoding'])
show('date', m['date'].datetime.isoformat())
show('body', m.get_content())
defects = list(m.defects)
for key in m.keys():
    defects += m[key].defects
show('defects', str(len(defects)))
)";

std::string Hex(const std::string& bytes)
{
    std::string hex;
    // The bytes are read as unsigned because a negative char would give a negative index. 0xE9
    // gives index 14 and then 9, so "e9", in the lower case that Python's hex() also prints.
    for (unsigned char byte : bytes) {
        hex += "0123456789abcdef"[byte >> 4];
        hex += "0123456789abcdef"[byte & 15];
    }
    return hex;
}

std::string RunPython(const std::string& message, const char* charset)
{
    // mkstemp writes the chosen name over the X's, so this must be a writable array. It also
    // creates the file, and only the name is needed afterwards, so the descriptor is closed at
    // once.
    char path[] = "/tmp/quorlex_headers_XXXXXX";
    int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    close(fd);
    // The stream is a temporary that is destroyed at the end of the statement, which flushes and
    // closes the file before Python opens it. Binary mode keeps the CRLFs as they are.
    std::ofstream(path, std::ios::binary) << message;
    // The script travels in an environment variable that the shell expands inside double quotes,
    // so the quotes and line breaks in it need no escaping.
    std::string command = std::string("/usr/bin/python3 -c \"$QUORLEX_PY\" ") + path + " " + charset;
    setenv("QUORLEX_PY", PythonReader, 1);
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t got;
        // Reads until the script closes its output; closing the pipe earlier could end the script
        // while it is still writing. If popen fails, the output stays empty and the caller's
        // comparison fails.
        while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
            output.append(buffer, got);
        }
        EXPECT_EQ(pclose(pipe), 0) << output;
    }
    unsetenv("QUORLEX_PY");
    std::remove(path);
    return output;
}

TEST(Headers, PythonReadsThemBack)
{
    // A machine without the interpreter reports the test as skipped, so a missing tool does not
    // look like a fault in the headers.
    if (access("/usr/bin/python3", X_OK) != 0) {
        GTEST_SKIP() << "no /usr/bin/python3";
    }
    struct {
        const char* From;
        const char* To;
        std::string Subject;
        const char* Charset;
        std::vector<std::pair<std::string, std::string>> Names;  // display name, address of From then To
    } const cases[] = {
        {"Jane Doe <jane@example.com>", "a@example.com, \"Doe, John\" <john@example.com>", "Weekly report", "UTF-8",
         {{"Jane Doe", "jane@example.com"}, {"", "a@example.com"}, {"Doe, John", "john@example.com"}}},
        {"Jos\xc3\xa9 P\xc3\xa9rez <jose@example.com>",
         "\"O'Neil, \\\"Q\\\"\" <q@example.com>, Zo\xc3\xab <zoe@example.com>, r@example.com",
         Words(12, "r\xc3\xa9sum\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\x88"), "UTF-8",
         {{"Jos\xc3\xa9 P\xc3\xa9rez", "jose@example.com"},
          {"O'Neil, \"Q\"", "q@example.com"},
          {"Zo\xc3\xab", "zoe@example.com"},
          {"", "r@example.com"}}},
        {"Fran\xe7ois <f@example.com>", "g@example.com", "Caf\xe9 cr\xe8me br\xfbl\xe9" "e " + Words(15, "\xe0"),
         "ISO-8859-1", {{"Fran\xe7ois", "f@example.com"}, {"", "g@example.com"}}},
        {"\x93\xfa\x96\x7b <n@example.com>", "h@example.com", "\x93\xfa\x96\x7b\x8c\xea\x95\x5c " + Words(10, "\x95\x5c"),
         "Shift_JIS", {{"\x93\xfa\x96\x7b", "n@example.com"}, {"", "h@example.com"}}},
        {"a@example.com", "b@example.com", Words(30, "plain") + " =?not?encoded?=", "UTF-8",
         {{"", "a@example.com"}, {"", "b@example.com"}}},
    };
    for (const auto& c : cases) {
        HeaderFields fields = Fields(c.From, c.To, c.Subject, c.Charset);
        // The lines must be built in the order in which the script calls show, because the whole
        // output is compared as one string.
        std::string expected = "subject " + Hex(c.Subject) + "\n";
        for (std::size_t i = 0; i < c.Names.size(); ++i) {
            // Names lists the sender first, so index 0 belongs to From and the rest to To. A bare
            // address has an empty display name, which gives a line with no hex behind the key.
            std::string key = i == 0 ? "from" : "to";
            expected += key + "-name " + Hex(c.Names[i].first) + "\n";
            expected += key + "-address " + Hex(c.Names[i].second) + "\n";
        }
        expected += "message-id " + Hex(std::string(fields.MessageId)) + "\n";
        // Python reports the charset in lower case, whatever the spelling in the header.
        std::string lowerCharset = c.Charset;
        for (char& ch : lowerCharset) {
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        }
        expected += "charset " + Hex(lowerCharset) + "\n";
        expected += "encoding " + Hex("8bit") + "\n";
        expected += "date " + Hex("2026-12-22T16:05:09+01:00") + "\n";
        // The body comes back with its CRLF unchanged. It also shows that the header ended with
        // its empty line, since otherwise the parser would not find the body there.
        expected += "body " + Hex("body\r\n") + "\n";
        // Counts the defects of the message and of its fields together, so a header that Python
        // reads correctly but complains about still fails.
        expected += "defects " + Hex("0") + "\n";
        EXPECT_EQ(RunPython(ComposeHeader(fields) + "body\r\n", c.Charset), expected) << c.Subject;
    }
}

}  // namespace
