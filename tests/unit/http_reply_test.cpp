/*
 * Tests reading an HTTP reply piece by piece, splitting an https URL, encoding a form and finding
 * a value in a query string. A reply reader is started, given bytes as long as it asks for more,
 * told of the connection's end if that comes first, and wiped at last. The reply table is run with
 * the bytes cut at many places, since the outcome must not depend on how they arrive. The other
 * tests are plain tables or single calls.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>

#include "http/form_body.h"
#include "http/http_reply.h"
#include "http/https_post.h"

namespace {

// Status, Body and ContentType are compared only when Result is Done; the other rows fill them
// with 0 and empty strings. A reply whose body runs up to the close needs Closed set, or the
// reader would still be asking for more.
struct HttpCase {
    const char* Name;
    std::string Bytes;
    bool Closed;  // the connection ends after the bytes
    HttpReadResult Result;
    int Status;
    std::string Body;
    std::string ContentType;
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of HttpCase.
// Without it a failure would print the object's raw bytes.
void PrintTo(const HttpCase& c, std::ostream* os)
{
    *os << c.Name;
}

const std::string Ok = "HTTP/1.1 200 OK\r\n";

std::string Padding(std::size_t size)
{
    return std::string(size, 'p');
}

// The reply as the reader takes it when its bytes come in two pieces cut at
// `cut` (or a byte at a time), the connection ended after them where closed.
HttpReadResult Read(const HttpCase& c, std::size_t cut, bool byteByByte, HttpReplyReader& reader)
{
    StartHttpReply(reader);
    HttpReadResult result = HttpReadResult::More;
    // The loop ends at the first result other than More, so later pieces are not offered to a
    // reader that has finished or refused. Bytes behind the reply can still reach it within the
    // same piece, as in the row with "garbage".
    for (std::size_t at = 0; at < c.Bytes.size() && result == HttpReadResult::More;) {
        // With 10 bytes and a cut at 4 the pieces are 4 and 6 bytes long. A cut at 0 or at 10
        // gives the whole in one piece.
        std::size_t size = byteByByte ? 1 : (at < cut ? cut - at : c.Bytes.size() - at);
        result = TakeHttpBytes(reader, std::string_view(c.Bytes).substr(at, size));
        at += size;
    }
    // The close matters only to a reader still waiting. It completes a body that has no stated
    // length and makes other unfinished replies Truncated; a result reached earlier stands.
    if (result == HttpReadResult::More && c.Closed) {
        result = EndHttpReply(reader);
    }
    return result;
}

class HttpReplies : public testing::TestWithParam<HttpCase> {};

TEST_P(HttpReplies, AreReadAlikeHoweverTheBytesArrive)
{
    const HttpCase& c = GetParam();
    // Short replies are cut at every position. For the one with a 65536-byte body that would be
    // over 65,000 runs through the whole text; steps of 997 leave 66.
    std::size_t step = c.Bytes.size() > 4096 ? 997 : 1;
    // The bound is inclusive so that an empty reply, as in "closed at once", is run too.
    for (std::size_t cut = 0; cut <= c.Bytes.size(); cut += step) {
        for (bool byteByByte : {false, true}) {
            // Feeding single bytes ignores the cut, so one such run per case is enough.
            if (byteByByte && cut > 0) {
                continue;
            }
            HttpReplyReader reader;
            HttpReadResult result = Read(c, cut, byteByByte, reader);
            // A wrong result ends the case at once, because the fields below mean nothing then.
            // The cut is printed to show which split failed.
            ASSERT_EQ(result, c.Result) << cut;
            if (result == HttpReadResult::Done) {
                EXPECT_EQ(reader.Status, c.Status) << cut;
                EXPECT_EQ(reader.Body, c.Body) << cut;
                EXPECT_EQ(reader.ContentType, c.ContentType) << cut;
            }
            // Wiping is checked after refused and truncated replies as well, where part of a body
            // may already have been stored.
            WipeHttpReply(reader);
            EXPECT_TRUE(reader.Body.empty());
        }
    }
}

// 21 bytes long, a number that the Content-Length of the table's first row repeats; the two have
// to change together.
const std::string Json = "{\"access_token\":\"at\"}";

// The bound on a body is 65536 bytes inclusive. Chunks count towards it by their announced sizes:
// 0x8000 and 0x8001 make 65537, so the reply is refused at the second size line, with none of that
// chunk's data sent. In the row with extensions, size "A" stands for the ten bytes of :"0123456".
// A length given twice passes if both agree, but a length beside chunked coding is refused.
INSTANTIATE_TEST_SUITE_P(
    Table, HttpReplies,
    testing::Values(
        HttpCase{"length", Ok + "Content-Type: application/json\r\nContent-Length: 21\r\n\r\n" + Json, false,
                 HttpReadResult::Done, 200, Json, "application/json"},
        HttpCase{"bytes behind the length are not the body", Ok + "Content-Length: 2\r\n\r\n{}garbage", false,
                 HttpReadResult::Done, 200, "{}", ""},
        HttpCase{"bare line feeds", "HTTP/1.1 400 Bad Request\ncontent-length: 2\n\n{}", false, HttpReadResult::Done,
                 400, "{}", ""},
        HttpCase{"no reason phrase", "HTTP/1.1 200\r\nContent-Length: 0\r\n\r\n", false, HttpReadResult::Done, 200,
                 "", ""},
        HttpCase{"HTTP/1.0", "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n", false, HttpReadResult::Done, 200, "",
                 ""},
        HttpCase{"same length twice", Ok + "Content-Length: 2\r\nContent-Length: 2\r\n\r\n{}", false,
                 HttpReadResult::Done, 200, "{}", ""},
        HttpCase{"content type kept without blanks", Ok + "Content-Type: \t text/plain ; a=b \r\n"
                 "Content-Length: 1\r\n\r\nx", false, HttpReadResult::Done, 200, "x", "text/plain ; a=b"},
        HttpCase{"chunked with extensions and a trailer", Ok + "Transfer-Encoding: Chunked\r\n\r\n"
                 "4;name=value\r\n{\"a\"\r\nA ; x\r\n:\"0123456\"\r\n1\r\n}\r\n0;last\r\nTrailer: dropped\r\n\r\n",
                 false, HttpReadResult::Done, 200, "{\"a\":\"0123456\"}", ""},
        HttpCase{"chunked, upper-case hex and no trailer", Ok + "Transfer-Encoding: chunked\r\n\r\nB\r\n"
                 "hello world\r\n0\r\n\r\n", false, HttpReadResult::Done, 200, "hello world", ""},
        HttpCase{"body up to the close", Ok + "\r\n" + Json, true, HttpReadResult::Done, 200, Json, ""},
        HttpCase{"interim replies passed over", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\n"
                 "Link: </a>\r\n\r\n" + Ok + "Content-Length: 2\r\n\r\n{}", false, HttpReadResult::Done, 200, "{}", ""},
        HttpCase{"no content", "HTTP/1.1 204 No Content\r\n\r\n", false, HttpReadResult::Done, 204, "", ""},
        HttpCase{"body of the whole bound", Ok + "Content-Length: 65536\r\n\r\n" + Padding(65536), false,
                 HttpReadResult::Done, 200, Padding(65536), ""},
        HttpCase{"NUL in the body is data", Ok + "Content-Length: 3\r\n\r\n" + std::string("a\0b", 3), false,
                 HttpReadResult::Done, 200, std::string("a\0b", 3), ""},
        // Refused.
        HttpCase{"not HTTP", "220 smtp.example.com ESMTP\r\n", false, HttpReadResult::Malformed, 0, "", ""},
        HttpCase{"HTTP/2", "HTTP/2 200\r\n\r\n", false, HttpReadResult::Malformed, 0, "", ""},
        HttpCase{"status of two digits", "HTTP/1.1 20 OK\r\n\r\n", false, HttpReadResult::Malformed, 0, "", ""},
        HttpCase{"status 600", "HTTP/1.1 600 OK\r\n\r\n", false, HttpReadResult::Malformed, 0, "", ""},
        HttpCase{"status of four digits", "HTTP/1.1 2000 OK\r\n\r\n", false, HttpReadResult::Malformed, 0, "", ""},
        HttpCase{"empty line first", "\r\n" + Ok + "\r\n", false, HttpReadResult::Malformed, 0, "", ""},
        HttpCase{"switching protocols", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: h2c\r\n\r\n", false,
                 HttpReadResult::Malformed, 0, "", ""},
        HttpCase{"a field without a colon", Ok + "Content-Length 2\r\n\r\n{}", false, HttpReadResult::Malformed, 0,
                 "", ""},
        HttpCase{"a blank before the colon", Ok + "Content-Length : 2\r\n\r\n{}", false, HttpReadResult::Malformed,
                 0, "", ""},
        HttpCase{"a folded field", Ok + "X-A: b\r\n c\r\nContent-Length: 0\r\n\r\n", false,
                 HttpReadResult::Malformed, 0, "", ""},
        HttpCase{"a control byte in a field", Ok + "X-A: b\x01" "c\r\n\r\n", false, HttpReadResult::Malformed, 0, "",
                 ""},
        HttpCase{"a lone carriage return", Ok + "X-A: b\rc\r\n\r\n", false, HttpReadResult::Malformed, 0, "", ""},
        HttpCase{"a length that is not a number", Ok + "Content-Length: 2x\r\n\r\n{}", false,
                 HttpReadResult::Malformed, 0, "", ""},
        HttpCase{"a negative length", Ok + "Content-Length: -1\r\n\r\n", false, HttpReadResult::Malformed, 0, "", ""},
        HttpCase{"two lengths", Ok + "Content-Length: 2\r\nContent-Length: 3\r\n\r\n{}", false,
                 HttpReadResult::Malformed, 0, "", ""},
        HttpCase{"a length beside chunks", Ok + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
                 false, HttpReadResult::Malformed, 0, "", ""},
        HttpCase{"a coding not read here", Ok + "Transfer-Encoding: gzip, chunked\r\n\r\n", false,
                 HttpReadResult::Malformed, 0, "", ""},
        HttpCase{"a chunk size that is not hex", Ok + "Transfer-Encoding: chunked\r\n\r\nz\r\n", false,
                 HttpReadResult::Malformed, 0, "", ""},
        HttpCase{"a chunk without its line end", Ok + "Transfer-Encoding: chunked\r\n\r\n2\r\n{}x\r\n0\r\n\r\n",
                 false, HttpReadResult::Malformed, 0, "", ""},
        // Too large.
        HttpCase{"a length over the bound", Ok + "Content-Length: 65537\r\n\r\n", false, HttpReadResult::TooLarge, 0,
                 "", ""},
        HttpCase{"a length of many digits", Ok + "Content-Length: 99999999999999999999999999\r\n\r\n", false,
                 HttpReadResult::TooLarge, 0, "", ""},
        HttpCase{"chunks over the bound", Ok + "Transfer-Encoding: chunked\r\n\r\n8000\r\n" + Padding(32768) +
                 "\r\n8001\r\n", false, HttpReadResult::TooLarge, 0, "", ""},
        HttpCase{"a huge chunk size", Ok + "Transfer-Encoding: chunked\r\n\r\nffffffffffffffffffffff\r\n", false,
                 HttpReadResult::TooLarge, 0, "", ""},
        HttpCase{"a long chunk line", Ok + "Transfer-Encoding: chunked\r\n\r\n1;" + Padding(2000) + "\r\n", false,
                 HttpReadResult::TooLarge, 0, "", ""},
        HttpCase{"a body to the close over the bound", Ok + "\r\n" + Padding(65537), true,
                 HttpReadResult::TooLarge, 0, "", ""},
        HttpCase{"a header over 16 KiB", Ok + "X-A: " + Padding(16384) + "\r\n\r\n", false,
                 HttpReadResult::TooLarge, 0, "", ""},
        HttpCase{"101 fields", Ok + [] {
                     std::string fields;
                     // The 101 fields come to just 900 bytes, far below the 16 KiB of the row
                     // above, so it is their number that has to be refused.
                     for (int i = 0; i < 101; ++i) {
                         fields += "X-" + std::to_string(i) + ": a\r\n";
                     }
                     return fields;
                 }() + "\r\n", false, HttpReadResult::TooLarge, 0, "", ""},
        HttpCase{"interim replies past the header's bound", [] {
                     std::string replies;
                     // One interim reply is 25 bytes, so 1000 of them make 25,000. Each is tiny by
                     // itself; the bound has to run on across them, or a server could keep the
                     // reader busy without end.
                     for (int i = 0; i < 1000; ++i) {
                         replies += "HTTP/1.1 100 Continue\r\n\r\n";
                     }
                     return replies;
                 }(), false, HttpReadResult::TooLarge, 0, "", ""},
        HttpCase{"trailer fields past the bound", Ok + "Transfer-Encoding: chunked\r\n\r\n0\r\n" + [] {
                     std::string fields;
                     // Together with Transfer-Encoding these make 101 fields, as many as in the
                     // row that tests the header's count. No empty line follows, so the refusal
                     // has to come while the trailer is still open.
                     for (int i = 0; i < 100; ++i) {
                         fields += "T: a\r\n";
                     }
                     return fields;
                 }(), false, HttpReadResult::TooLarge, 0, "", ""},
        // Cut short.
        HttpCase{"closed in the header", Ok + "Content-Le", true, HttpReadResult::Truncated, 0, "", ""},
        HttpCase{"closed in the body", Ok + "Content-Length: 5\r\n\r\n{}", true, HttpReadResult::Truncated, 0, "",
                 ""},
        HttpCase{"closed in the chunks", Ok + "Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n", true,
                 HttpReadResult::Truncated, 0, "", ""},
        HttpCase{"closed before the trailer's end", Ok + "Transfer-Encoding: chunked\r\n\r\n0\r\n", true,
                 HttpReadResult::Truncated, 0, "", ""},
        HttpCase{"closed at once", "", true, HttpReadResult::Truncated, 0, "", ""}),
    [](const testing::TestParamInfo<HttpCase>& info) {
        // gtest allows only letters, digits and underscores here, so "HTTP/1.0" becomes
        // "HTTP_1_0". Names must still differ after that. The cast is needed because isalnum is
        // undefined for negative char values.
        std::string name;
        for (const char* c = info.param.Name; *c != '\0'; ++c) {
            name += (std::isalnum(static_cast<unsigned char>(*c)) != 0) ? *c : '_';
        }
        return name;
    });

// Head is expected to hold the status line and fields with LF in place of CR LF and without the
// closing empty line. The interim reply's X-Early must be gone, so Head has to be begun anew when
// the final reply starts.
TEST(HttpReply, HeadKeepsTheFinalReplyForTheTranscript)
{
    HttpReplyReader reader;
    StartHttpReply(reader);
    std::string bytes = "HTTP/1.1 100 Continue\r\nX-Early: 1\r\n\r\n" + Ok + "Content-Length: 0\r\n\r\n";
    ASSERT_EQ(TakeHttpBytes(reader, bytes), HttpReadResult::Done);
    EXPECT_EQ(reader.Head, "HTTP/1.1 200 OK\nContent-Length: 0\n");
    WipeHttpReply(reader);
}

// For refused URLs the members after Taken are fillers and are not compared. Family is None when
// the host is a name and Ipv4 when it is an address.
struct UrlCase {
    const char* Text;
    bool Taken;
    const char* Host;
    AddressFamily Family;
    unsigned short Port;
    const char* Target;
};

TEST(HttpsUrl, IsReadOrRefused)
{
    // A missing port means 443 and a missing path "/", which is also put before a bare query:
    // "?x=1" becomes "/?x=1". Ports run from 1 to 65535 without leading zeros. A host that looks
    // numeric must be a full dotted address, so "127.1" is refused and not tried as a name. Blanks
    // and line ends are refused too; in a target they would break up the request line.
    const UrlCase cases[] = {
        {"https://login.example.com/oauth2/v2.0/token", true, "login.example.com", AddressFamily::None, 443,
         "/oauth2/v2.0/token"},
        {"HTTPS://oauth2.example.com", true, "oauth2.example.com", AddressFamily::None, 443, "/"},
        {"https://localhost:8443/token?tenant=a", true, "localhost", AddressFamily::None, 8443, "/token?tenant=a"},
        {"https://localhost?x=1", true, "localhost", AddressFamily::None, 443, "/?x=1"},
        {"https://127.0.0.1:65535/", true, "127.0.0.1", AddressFamily::Ipv4, 65535, "/"},
        {"https://fqdn.example.:1/t", true, "fqdn.example.", AddressFamily::None, 1, "/t"},
        {"http://login.example.com/token", false, "", AddressFamily::None, 0, ""},
        {"https://", false, "", AddressFamily::None, 0, ""},
        {"https://:443/token", false, "", AddressFamily::None, 0, ""},
        {"https://user@login.example.com/token", false, "", AddressFamily::None, 0, ""},
        {"https://login.example.com/token#part", false, "", AddressFamily::None, 0, ""},
        {"https://login.example.com:0/", false, "", AddressFamily::None, 0, ""},
        {"https://login.example.com:65536/", false, "", AddressFamily::None, 0, ""},
        {"https://login.example.com:/", false, "", AddressFamily::None, 0, ""},
        {"https://login.example.com:044/", false, "", AddressFamily::None, 0, ""},
        {"https://login.example.com/a b", false, "", AddressFamily::None, 0, ""},
        {"https://login.example.com/a\r\nX: y", false, "", AddressFamily::None, 0, ""},
        {"https://127.1/", false, "", AddressFamily::None, 0, ""},
        {"https://127.0.0.256/", false, "", AddressFamily::None, 0, ""},
        {"https://127.0.0.01/", false, "", AddressFamily::None, 0, ""},
        {"https://log_in.example.com/", false, "", AddressFamily::None, 0, ""},
        {"https://[::1]:8443/token", false, "", AddressFamily::None, 0, ""},
    };
    for (const UrlCase& c : cases) {
        HttpsUrl url;
        ASSERT_EQ(ParseHttpsUrl(c.Text, url), c.Taken) << c.Text;
        if (c.Taken) {
            EXPECT_EQ(url.Host, c.Host) << c.Text;
            EXPECT_EQ(url.Ip.Family, c.Family) << c.Text;
            EXPECT_EQ(url.Port, c.Port) << c.Text;
            EXPECT_EQ(url.Target, c.Target) << c.Text;
        }
    }
}

TEST(FormBody, EncodesEveryByteButTheUnreservedAndHidesTheSecrets)
{
    // The third member marks a secret. The token's length of 17 is given by hand because its value
    // holds a NUL, at which a plain literal would end.
    const FormField fields[] = {
        {"grant_type", "refresh_token", false},
        {"refresh_token", std::string_view("0.A+b/c=\0&\xc3\xa9 ~-._", 17), true},
        {"scope", "https://outlook.office.com/SMTP.Send offline_access", false},
        {"e mpty", "", false},
    };
    std::string form;
    std::string shown;
    // The 4 is the number of fields above and has to follow the array.
    EncodeForm(fields, 4, form, shown);
    // A blank is written as %20 and not as '+', and hex digits are upper-case. A field with an
    // empty value keeps its '='.
    EXPECT_EQ(form, "grant_type=refresh_token&refresh_token=0.A%2Bb%2Fc%3D%00%26%C3%A9%20~-._&"
                    "scope=https%3A%2F%2Foutlook.office.com%2FSMTP.Send%20offline_access&e%20mpty=");
    // The shown form differs only in the secret: its name stays, and its value becomes three
    // asterisks that do not give away its length.
    EXPECT_EQ(shown, "grant_type=refresh_token&refresh_token=***&"
                     "scope=https%3A%2F%2Foutlook.office.com%2FSMTP.Send%20offline_access&e%20mpty=");
}

TEST(FormBody, FindsAQueryValue)
{
    // Names are decoded before they are compared, so "st%61te" matches "state", and the first
    // match wins over a later one. A name without '=' counts as found with an empty value, whereas
    // a broken escape such as "%4" in the value makes the whole lookup fail.
    struct {
        const char* Query;
        const char* Name;
        bool Found;
        std::string Value;
    } cases[] = {
        {"code=abc&state=xyz", "state", true, "xyz"},
        {"state=a%2Fb+c%00d&state=second", "state", true, std::string("a/b c\0d", 7)},
        {"st%61te=x", "state", true, "x"},
        {"code=1&state", "state", true, ""},
        {"code=1&state=", "state", true, ""},
        {"code=1&&state=2", "state", true, "2"},
        {"code=1", "state", false, ""},
        {"", "state", false, ""},
        {"statex=1", "state", false, ""},
        {"state=%4", "state", false, ""},
        {"state=%zz", "state", false, ""},
        {"state=%", "state", false, ""},
    };
    for (const auto& c : cases) {
        std::string value;
        ASSERT_EQ(FindQueryValue(c.Query, c.Name, value), c.Found) << c.Query;
        // This is compared for failed lookups too: after a broken escape the value must be left
        // empty, not half decoded.
        EXPECT_EQ(value, c.Value) << c.Query;
    }
}

}  // namespace
