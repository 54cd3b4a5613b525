// The submission form's envelope and message text, against the scripted
// socket layer.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "fake_control.h"

namespace {

// Each test builds a list of server replies, runs the program on it with RunFaked, and compares
// the printed output, the exit status and the bytes sent. Implicit lays the replies out in the
// order the dialogue uses them: greeting, EHLO, MAIL, one per recipient, DATA, end of message,
// QUIT. Tests of a refusal overwrite entries by index, so that order and the recipient count must
// match what the program sends. Complete messages pass through Settled before they are compared,
// while wires that stop before DATA are compared as they are.
FakeScript Implicit(const std::string& ehlo, std::size_t recipients = 1)
{
    FakeScript script;
    script.Replies = {"220 fake\r\n", ehlo, "250 ok\r\n"};
    for (std::size_t i = 0; i < recipients; ++i) {
        script.Replies.push_back("250 ok\r\n");
    }
    script.Replies.insert(script.Replies.end(), {"354 go\r\n", "250 queued\r\n", "221 bye\r\n"});
    return script;
}

// The wire with the values of Date and Message-ID, which change from run
// to run, taken out once their form has been checked.
std::string Settled(const std::string& wire)
{
    // Both patterns take in the line break before and after the header, so the replacements must
    // put both back.
    static const std::regex date("\r\nDate: [A-Z][a-z]{2}, \\d{2} [A-Z][a-z]{2} \\d{4} \\d{2}:\\d{2}:\\d{2} [+-]\\d{4}\r\n");
    static const std::regex id("\r\nMessage-ID: <\\d{14}\\.[0-9a-f]{32}@[a-z.]+>\r\n");
    // A failed check does not stop the function; the header then stays unreplaced and the caller's
    // comparison fails too.
    EXPECT_TRUE(std::regex_search(wire, date)) << wire;
    EXPECT_TRUE(std::regex_search(wire, id)) << wire;
    std::string settled = std::regex_replace(wire, date, "\r\nDate: DATE\r\n");
    return std::regex_replace(settled, id, "\r\nMessage-ID: ID\r\n");
}

// Ends before Content-Transfer-Encoding, which the test adds itself. The quotes around the second
// name must survive, since its comma would otherwise separate two recipients.
const std::string Headers8Bit =
    "Date: DATE\r\nFrom: Jane Doe <jane@example.com>\r\nTo: a@example.org, \"Doe, Bob\" <b@example.org>\r\n"
    "Subject: hi\r\nMessage-ID: ID\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\n";

TEST(Message, DisplayNamesInTheHeaderAddressesOnTheEnvelope)
{
    FakeScript script = Implicit("250-fake\r\n250 8BITMIME\r\n", 2);
    // Two non-ASCII characters call for BODY=8BITMIME, and the line with a leading period must go
    // out with a second one, so that it cannot be taken for the end of the message.
    script.Input = "gr\xc3\xbc\xc3\x9f\r\n.dot\r\n\r\n";
    FakeRun run = RunFaked({"Jane Doe <jane@example.com>", "smtps://10.0.0.9",
                            "a@example.org, \"Doe, Bob\" <b@example.org>", "hi", "first", "/d"},
                           script);
    EXPECT_EQ(run.Output, "Done!\r\n");
    EXPECT_EQ(Settled(run.Wire),
              "EHLO fakehost\r\nMAIL FROM:<jane@example.com> BODY=8BITMIME\r\nRCPT TO:<a@example.org>\r\n"
              "RCPT TO:<b@example.org>\r\nDATA\r\n" +
                  Headers8Bit +
                  "Content-Transfer-Encoding: 8bit\r\n\r\nfirst\r\ngr\xc3\xbc\xc3\x9f\r\n..dot\r\n\r\n.\r\nQUIT\r\n");
}

TEST(Message, WithoutEightBitMimeTheBodyGoesQuotedPrintable)
{
    FakeScript script = Implicit("250-fake\r\n250 SIZE 1000000\r\n");
    // Covers each escape: non-ASCII bytes, a literal equals sign, a blank at the end of a line,
    // and a line that is too long. The 100 letters split into 75 plus a soft break "=", which
    // makes 76 characters, and the remaining 25.
    script.Input = "gr\xc3\xbc\xc3\x9f = x \r\n.dot\r\n" + std::string(100, 'y') + "\r\n\r\n";
    FakeRun run = RunFaked({"me@here", "smtps://10.0.0.9", "you@there", "hi", "/d"}, script);
    EXPECT_EQ(run.Output, "Done!\r\n");
    std::string wire = Settled(run.Wire);
    // The line break right after the address shows that no BODY parameter was sent.
    EXPECT_NE(wire.find("MAIL FROM:<me@here>\r\n"), std::string::npos) << wire;
    EXPECT_EQ(wire.substr(wire.find("Content-Transfer-Encoding")),
              "Content-Transfer-Encoding: quoted-printable\r\n\r\ngr=C3=BC=C3=9F =3D x=20\r\n..dot\r\n" +
                  std::string(75, 'y') + "=\r\n" + std::string(25, 'y') + "\r\n\r\n.\r\nQUIT\r\n");
}

TEST(Message, ArgumentsInAsciiAre7Bit)
{
    FakeRun run = RunFaked({"me@here", "smtps://10.0.0.9", "you@there", "hi", "plain"},
                           Implicit("250-fake\r\n250 8BITMIME\r\n"));
    std::string wire = Settled(run.Wire);
    // The server offers 8BITMIME here, but a pure ASCII text must not ask for it.
    EXPECT_NE(wire.find("MAIL FROM:<me@here>\r\n"), std::string::npos) << wire;
    EXPECT_NE(wire.find("Content-Transfer-Encoding: 7bit\r\n\r\nplain\r\n.\r\n"), std::string::npos) << wire;
}

TEST(Message, ARefusedRecipientStopsTheMessageForAll)
{
    FakeScript script = Implicit("250-fake\r\n250 8BITMIME\r\n", 2);
    // Entries 0 to 3 answer the connection, EHLO, MAIL and the first RCPT, so 4 is the second
    // recipient. Entry 5 would have answered DATA and now answers QUIT.
    script.Replies[4] = "550 5.1.1 no such user\r\n";
    script.Replies[5] = "221 bye\r\n";
    FakeRun run = RunFaked({"me@here", "smtps://10.0.0.9", "a@x.org, b@x.org", "hi"}, script);
    EXPECT_EQ(run.Output, "Server Error: 550 5.1.1 no such user\r\n");
    EXPECT_EQ(run.Status, 69);
    // The first recipient was accepted, yet no DATA follows.
    EXPECT_EQ(run.Wire, "EHLO fakehost\r\nMAIL FROM:<me@here>\r\nRCPT TO:<a@x.org>\r\nRCPT TO:<b@x.org>\r\nQUIT\r\n");
}

TEST(Message, NonAsciiAddressesNeedSmtpUtf8)
{
    FakeScript without = Implicit("250-fake\r\n250 8BITMIME\r\n");
    // The refusal comes before MAIL, so the reply in its place answers QUIT.
    without.Replies[2] = "221 bye\r\n";
    FakeRun refused = RunFaked({"j\xc3\xb6rg@example.com", "smtps://10.0.0.9", "you@there", "hi"}, without);
    EXPECT_EQ(refused.Output, "Server Error: the server does not take non-ASCII addresses!\r\n");
    EXPECT_EQ(refused.Status, 69);
    EXPECT_EQ(refused.Wire, "EHLO fakehost\r\nQUIT\r\n");

    // The sender is plain ASCII; a non-ASCII recipient alone is enough to put SMTPUTF8 on the MAIL
    // command.
    FakeRun taken = RunFaked({"me@here", "smtps://10.0.0.9", "j\xc3\xb6rg@example.com", "hi"},
                             Implicit("250-fake\r\n250 SMTPUTF8\r\n"));
    EXPECT_EQ(taken.Output, "Done!\r\n");
    EXPECT_NE(taken.Wire.find("MAIL FROM:<me@here> SMTPUTF8\r\nRCPT TO:<j\xc3\xb6rg@example.com>\r\n"),
              std::string::npos);
}

TEST(Message, EmptyAddressesAreRefusedBeforeAnythingIsOpened)
{
    struct Case {
        std::vector<std::string> Words;
        std::string Output;
    };
    // The last case has an address of 512 bytes, which leaves no room for the command around it in
    // SMTP's 512-byte line.
    for (const Case& c : {Case{{"<>", "smtps://h", "a@b", "s"}, "Sender address is empty!\r\n"},
                          Case{{"Jane <>", "smtps://h", "a@b", "s"}, "Sender address is empty!\r\n"},
                          Case{{"a@b", "smtps://h", " , ", "s"}, "Recipient address is empty!\r\n"},
                          Case{{"a@b", "smtps://h", "x@y, <>", "s"}, "Recipient address is empty!\r\n"},
                          Case{{"root", "smtps://h", "a@b", "s"}, "Sender address is not a mail address!\r\n"},
                          Case{{"a@b", "smtps://h", "Bob <b@example.com", "s"},
                               "Recipient address is not a mail address!\r\n"},
                          Case{{"a@b", "smtps://h", "\"Doe, Bob <b@example.com>", "s"},
                               "Recipient address is not a mail address!\r\n"},
                          Case{{"a@b", "smtps://h", "x@y, b @example.com", "s"},
                               "Recipient address is not a mail address!\r\n"},
                          Case{{"a@b", "smtps://h", "<" + std::string(510, 'r') + "@x>", "s"},
                               "Recipient address is too long!\r\n"}}) {
        FakeRun run = RunFaked(c.Words, FakeScript());
        EXPECT_EQ(run.Output, c.Output) << c.Words[0] << " " << c.Words[2];
        EXPECT_EQ(run.Status, 64);
        // No recorded call means the arguments were refused before the socket layer was touched.
        EXPECT_EQ(run.Calls, "");
    }
}

TEST(Message, OnlyTheEnvelopeAddressCountsAgainstTheCommandLimit)
{
    // With the name, the MAIL line would take 10 + 490 + 16 + 2 = 518 bytes, over 512. The thirty
    // recipients together are also longer than that, but each goes in its own RCPT.
    std::string name(490, 'N');
    std::string recipients;
    for (int i = 0; i < 30; ++i) {
        recipients += (i ? ", user" : "user") + std::to_string(i) + "@example.org";
    }
    FakeScript script = Implicit("250-fake\r\n250 8BITMIME\r\n", 30);
    FakeRun run = RunFaked({name + " <a@example.com>", "smtps://10.0.0.9", recipients, "hi"}, script);
    EXPECT_EQ(run.Output, "Done!\r\n");
    EXPECT_NE(run.Wire.find("MAIL FROM:<a@example.com>\r\nRCPT TO:<user0@example.org>\r\n"), std::string::npos);
    EXPECT_NE(run.Wire.find("RCPT TO:<user29@example.org>\r\nDATA\r\n"), std::string::npos);
}

}  // namespace
