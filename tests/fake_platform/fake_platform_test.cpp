// The connection paths a real system will not take on demand, against a
// scripted socket layer.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "common/connection_state.h"
#include "fake_control.h"
#include "platform/tls.h"

namespace {

// Checks whole mail runs from the outside: a test takes one of two reply scripts, changes the
// fields for the trouble it wants, and hands it to RunFaked with the command-line words. What
// comes back is compared as text: the printed output, the exit status, the bytes sent and the log
// of socket and TLS calls. Scripted replies are used up in order, so a script needs one for every
// step the run gets to.
const std::vector<std::string> Words = {"me@here", "10.0.0.9", "you@there", "hi", "line"};

// What a good run with Words sends, 97 bytes. Tests cut it by byte count: HELO ends at 15, MAIL at
// 36, RCPT at 57, DATA at 63, the final dot's line at 91 and QUIT at 97. A change to Words or to
// this text moves these offsets.
const std::string NormalWire =
    "HELO fakehost\r\nMAIL FROM:<me@here>\r\nRCPT TO:<you@there>\r\nDATA\r\n"
    "Subject: hi\r\n\r\n\r\nline\r\n\r\n.\r\nQUIT\r\n";

FakeScript Accepting()
{
    FakeScript script;
    // In order: the greeting, then the answers to HELO, MAIL, RCPT, DATA, the final dot and QUIT.
    script.Replies = {"220 fake\r\n", "250 hello\r\n", "250 ok\r\n", "250 ok\r\n", "354 go\r\n",
                      "250 queued\r\n", "221 bye\r\n"};
    return script;
}

bool Has(const std::string& calls, const std::string& call)
{
    // The added line feed ties the match to the end of a log line, so a longer last argument does
    // not pass. A call text with line feeds inside asks for neighbouring calls in that order.
    return calls.find(call + "\n") != std::string::npos;
}

struct ConnectCase {
    const char* Name;
    int Error;
    std::string Output;
    int Status;
};

// googletest finds this by the argument's type; without it a failing case would be shown as raw
// bytes.
void PrintTo(const ConnectCase& c, std::ostream* os)
{
    *os << c.Name;
}

class ConnectErrors : public testing::TestWithParam<ConnectCase> {};

TEST_P(ConnectErrors, DecideWhetherTheExchangeGoesOn)
{
    FakeScript script = Accepting();
    script.ConnectResult = -1;
    script.ConnectError = GetParam().Error;
    FakeRun run = RunFaked(Words, script);
    EXPECT_EQ(run.Output, GetParam().Output);
    EXPECT_EQ(run.Status, GetParam().Status);
    if (GetParam().Status == 0) {
        EXPECT_EQ(run.Wire, NormalWire);
    } else {
        EXPECT_EQ(run.Wire, "");
        EXPECT_FALSE(Has(run.Calls, "closesocket"));
    }
}

// 10035, 10036 and 10056 are WSAEWOULDBLOCK, WSAEINPROGRESS and WSAEISCONN: the connection is
// under way or already there, so the mail still goes out. The names become part of the test names,
// so they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Fake, ConnectErrors,
    testing::Values(ConnectCase{"WouldBlock", 10035, "Done!\r\n", 0},
                    ConnectCase{"InProgress", 10036, "Done!\r\n", 0},
                    ConnectCase{"IsConnected", 10056, "already connected!\r\nDone!\r\n", 0},
                    ConnectCase{"Refused", 10061, "Client Error: connect() failed !\r\n", 75},
                    ConnectCase{"TimedOut", 10060, "Client Error: connect() failed !\r\n", 75}),
    [](const testing::TestParamInfo<ConnectCase>& info) { return info.param.Name; });

TEST(Fake, NormalRunCallsInOrderAndCleansUp)
{
    FakeRun run = RunFaked(Words, Accepting());
    EXPECT_EQ(run.Status, 0);
    EXPECT_EQ(run.Output, "Done!\r\n");
    EXPECT_EQ(run.Wire, NormalWire);
    // The whole log is compared, so one more logged call or another order fails here. 257 is
    // MAKEWORD(1, 1), or 1 + 256, and the 16 after connect is the size of sockaddr_in, 2 + 2 + 4 +
    // 8 bytes.
    EXPECT_EQ(run.Calls,
              "WSAStartup 257\ngethostname 256\nsocket 2 1 0\nconnect 10.0.0.9:25 2 16\nsetsockopt 6 1 1\n"
              "ioctlsocket FIONBIO 1\nclosesocket\nWSACleanup\n");
}

TEST(Fake, StartupFailureComesFirst)
{
    FakeScript script = Accepting();
    script.StartupResult = 10091;
    // A failing socket and a name that needs a lookup also lie ahead, so the output shows which
    // step comes first. No WSACleanup may follow a failed startup.
    script.SocketFails = true;
    FakeRun run = RunFaked({"a", "no.such.name"}, script);
    EXPECT_EQ(run.Output, "Client Error: WSAStartup() failed !\r\n");
    EXPECT_EQ(run.Status, 71);
    EXPECT_EQ(run.Calls, "WSAStartup 257\n");
}

TEST(Fake, SocketFailureIsReportedBeforeTheNameIsLookedAt)
{
    FakeScript script = Accepting();
    script.SocketFails = true;
    FakeRun run = RunFaked({"a", "no.such.name"}, script);
    EXPECT_EQ(run.Output, "Client Error: socket() failed !\r\n");
    EXPECT_EQ(run.Status, 71);
    EXPECT_EQ(run.Calls.find("gethostbyname"), std::string::npos);
}

TEST(Fake, DottedAddressIsNotLookedUp)
{
    FakeRun run = RunFaked(Words, Accepting());
    EXPECT_EQ(run.Calls.find("gethostbyname"), std::string::npos);
}

TEST(Fake, AllOnesAddressGoesToTheResolver)
{
    // inet_addr gives 0xffffffff for this address, the same value as INADDR_NONE, so it cannot be
    // told from text that is no address.
    FakeRun run = RunFaked({"a", "255.255.255.255"}, Accepting());
    EXPECT_TRUE(Has(run.Calls, "gethostbyname 255.255.255.255")) << run.Calls;
    EXPECT_EQ(run.Output, "Unable to resolve host name! <255.255.255.255>\r\n");
    EXPECT_EQ(run.Status, 68);
}

TEST(Fake, FirstOfSeveralAddressesIsUsed)
{
    FakeRun run = RunFaked({"a", "mail.test"}, Accepting());
    EXPECT_TRUE(Has(run.Calls, "connect 10.0.0.1:25 2 16")) << run.Calls;
    EXPECT_EQ(run.Output, "Done!\r\n");
}

TEST(Fake, LongServerNameIsCutForTheResolverButShownWhole)
{
    std::string name(300, 'n');
    FakeRun run = RunFaked({"a", name}, Accepting());
    // The line feed that Has adds rules out a 256th letter here, while the message below must show
    // all 300.
    EXPECT_TRUE(Has(run.Calls, "gethostbyname " + name.substr(0, 255))) << run.Calls;
    EXPECT_EQ(run.Output, "Unable to resolve host name! <" + name + ">\r\n");
    EXPECT_EQ(run.Status, 68);
}

struct HostNameCase {
    const char* Name;
    bool Fails;
    std::string HostName;
    std::string Helo;
};

void PrintTo(const HostNameCase& c, std::ostream* os)
{
    *os << c.Name;
}

class HeloNames : public testing::TestWithParam<HostNameCase> {};

TEST_P(HeloNames, FallBackToTheLocalAddressLiteral)
{
    FakeScript script = Accepting();
    script.HostNameFails = GetParam().Fails;
    script.HostName = GetParam().HostName;
    FakeRun run = RunFaked(Words, script);
    // Takes the first line with its CR LF. With no line end on the wire, npos + 2 wraps to 1, and
    // the one byte left at most matches no expected line.
    EXPECT_EQ(run.Wire.substr(0, run.Wire.find("\r\n") + 2), GetParam().Helo);
    EXPECT_EQ(run.Output, "Done!\r\n");
}

// The name buffer has 256 bytes, as "gethostname 256" in the call log shows: 255 letters fit with
// their NUL, 256 do not. A line break in the name would put a second command, RSET, on the wire.
// An unusable name is no error: HELO carries the address literal and the mail still goes out.
INSTANTIATE_TEST_SUITE_P(
    Fake, HeloNames,
    testing::Values(HostNameCase{"Plain", false, "box", "HELO box\r\n"},
                    HostNameCase{"Long", false, std::string(200, 'h'), "HELO " + std::string(200, 'h') + "\r\n"},
                    HostNameCase{"Failed", true, "", "HELO [10.1.2.3]\r\n"},
                    HostNameCase{"Empty", false, "", "HELO [10.1.2.3]\r\n"},
                    HostNameCase{"NoRoomForNul", false, std::string(256, 'x'), "HELO [10.1.2.3]\r\n"},
                    HostNameCase{"Longest", false, std::string(255, 'h'), "HELO " + std::string(255, 'h') + "\r\n"},
                    HostNameCase{"LineBreak", false, "box\r\nRSET", "HELO [10.1.2.3]\r\n"},
                    HostNameCase{"Blank", false, "my box", "HELO [10.1.2.3]\r\n"},
                    HostNameCase{"Tab", false, "my\tbox", "HELO [10.1.2.3]\r\n"},
                    HostNameCase{"Delete", false, "box\x7f", "HELO [10.1.2.3]\r\n"},
                    HostNameCase{"EightBit", false, "b\xc3\xb6x", "HELO [10.1.2.3]\r\n"}),
    [](const testing::TestParamInfo<HostNameCase>& info) { return info.param.Name; });

TEST(Fake, SendsThatTakeFewBytesStillSendEveryByte)
{
    FakeScript script = Accepting();
    // When send() takes only part of the bytes, the program has to go on from the first one not
    // taken, or the wire would show gaps or repeats.
    script.SendChunk = 3;
    FakeRun run = RunFaked(Words, script);
    EXPECT_EQ(run.Wire, NormalWire);
    EXPECT_EQ(run.Output, "Done!\r\n");
}

TEST(Fake, FailedSendEndsTheRunWithoutClosing)
{
    // 0 fails before HELO, 5 inside it, 60 inside DATA, and 90 with only the last line feed of the
    // final dot's line unsent, so the message is never complete.
    for (long after : {0L, 5L, 60L, 90L}) {
        FakeScript script = Accepting();
        script.SendFailsAfter = after;
        FakeRun run = RunFaked(Words, script);
        EXPECT_EQ(run.Output, "Client Error: failed in the middle of sending data!\r\n") << after;
        EXPECT_EQ(run.Status, 74) << after;
        EXPECT_EQ(run.Wire, NormalWire.substr(0, static_cast<std::size_t>(after))) << after;
        EXPECT_FALSE(Has(run.Calls, "closesocket")) << after;
    }
}

TEST(Fake, ServerThatStopsTakingBytesTimesOutAndIsClosed)
{
    for (long after : {0L, 40L, 90L}) {
        FakeScript script = Accepting();
        script.SendBlocksAfter = after;
        FakeRun run = RunFaked(Words, script);
        EXPECT_EQ(run.Output, "Client Error: failed in the middle of sending data!\r\n") << after;
        EXPECT_EQ(run.Status, 75) << after;
        EXPECT_EQ(run.Wire, NormalWire.substr(0, static_cast<std::size_t>(after))) << after;
        // The socket is closed straight after the wait for room to send, and the status is 75; a
        // send that fails outright gives 74 and no close.
        EXPECT_TRUE(Has(run.Calls, "wait writable\nclosesocket")) << run.Calls;
    }
}

TEST(Fake, FailedWaitForAReplyIsReportedAsSuch)
{
    FakeScript script = Accepting();
    script.ReadWaitFails = true;
    FakeRun run = RunFaked(Words, script);
    EXPECT_EQ(run.Output, "Client Error: failed while waiting for the server!\r\n");
    EXPECT_EQ(run.Status, 74);
    EXPECT_EQ(run.Wire, "");
    EXPECT_TRUE(Has(run.Calls, "closesocket"));
}

TEST(Fake, FailedQuitAfterAcceptedMessageIsStillDone)
{
    FakeScript script = Accepting();
    // 97 - 6 = 91: the final dot's line is out, and the first byte to fail is the Q of QUIT. The
    // server has accepted the message by then, so a reported failure could make a caller send it
    // again.
    script.SendFailsAfter = static_cast<long>(NormalWire.size() - 6);
    FakeRun run = RunFaked(Words, script);
    EXPECT_EQ(run.Output, "Done!\r\n");
    EXPECT_EQ(run.Status, 0);
}

TEST(Fake, ConsoleLinesComeFromStandardInput)
{
    FakeScript script = Accepting();
    // The empty line ends the input, so "never" must not be sent. Lines ending in CR LF and in LF
    // alone both go out with CR LF, and the word after /d follows them.
    script.Input = "one\r\ntwo\n\nnever";
    FakeRun run = RunFaked({"a", "10.0.0.9", "b", "s", "/d", "after"}, script);
    EXPECT_EQ(run.Wire.substr(run.Wire.find("Subject")),
              "Subject: s\r\n\r\n\r\none\r\ntwo\r\n\r\nafter\r\n\r\n.\r\nQUIT\r\n");
}

const std::vector<std::string> Submission = {"me@here", "smtp://mail.test", "you@there", "hi", "line"};

FakeScript OffersStartTls()
{
    FakeScript script;
    // Reply 1 answers the first EHLO, 2 STARTTLS and 3 the second EHLO, inside TLS. Tests below
    // replace or erase replies by these numbers, so one added in front shifts them.
    script.Replies = {"220 fake\r\n", "250-fake\r\n250 STARTTLS\r\n", "220 go ahead\r\n",
                      "250-fake\r\n250 AUTH PLAIN\r\n", "250 ok\r\n", "250 ok\r\n", "354 go\r\n",
                      "250 queued\r\n", "221 bye\r\n"};
    return script;
}

TEST(Fake, StartTlsComesBetweenTheTwoEhlos)
{
    FakeRun run = RunFaked(Submission, OffersStartTls());
    EXPECT_EQ(run.Output, "Done!\r\n");
    EXPECT_EQ(run.Status, 0);
    // The Date header depends on the time of the run, so the wire is compared up to it and again
    // from the first empty line, which ends the headers.
    EXPECT_EQ(run.Wire.substr(0, run.Wire.find("Date: ")),
              "EHLO fakehost\r\nSTARTTLS\r\nEHLO fakehost\r\nMAIL FROM:<me@here>\r\nRCPT TO:<you@there>\r\n"
              "DATA\r\n");
    EXPECT_EQ(run.Wire.substr(run.Wire.find("\r\n\r\n")), "\r\n\r\nline\r\n.\r\nQUIT\r\n");
    EXPECT_TRUE(Has(run.Calls, "connect 10.0.0.1:587 2 16\nsetsockopt 6 1 1\nioctlsocket FIONBIO 1\n"
                               "tls start mail.test\ntls end\nclosesocket")) << run.Calls;
}

TEST(Fake, ImplicitTlsComesBeforeTheGreeting)
{
    FakeScript script = OffersStartTls();
    // Takes out replies 1 and 2, the STARTTLS offer and the go-ahead: with TLS on from the start,
    // a single EHLO follows the greeting.
    script.Replies.erase(script.Replies.begin() + 1, script.Replies.begin() + 3);
    FakeRun run = RunFaked({"me@here", "SMTPS://10.0.0.9", "you@there", "hi"}, script);
    EXPECT_EQ(run.Output, "Done!\r\n");
    EXPECT_EQ(run.Wire.substr(0, 30), "EHLO fakehost\r\nMAIL FROM:<me@h");
    EXPECT_TRUE(Has(run.Calls, "ioctlsocket FIONBIO 1\ntls start 10.0.0.9 (address)")) << run.Calls;
    EXPECT_TRUE(Has(run.Calls, "connect 10.0.0.9:465 2 16")) << run.Calls;
}

TEST(Fake, RepliesBehindTheStartTlsReplyAreRefused)
{
    FakeScript script = OffersStartTls();
    // Both lines come in one reply, so the second is there in the clear before TLS begins. Read
    // later, it would pass for an answer given inside TLS; the run ends without even a QUIT.
    script.Replies[2] = "220 go ahead\r\n250 injected\r\n";
    FakeRun run = RunFaked(Submission, script);
    EXPECT_EQ(run.Output, "TLS Error: the server sent data before TLS began!\r\n");
    EXPECT_EQ(run.Status, 69);
    EXPECT_EQ(run.Wire, "EHLO fakehost\r\nSTARTTLS\r\n");
    EXPECT_EQ(run.Calls.find("tls start"), std::string::npos);
    EXPECT_TRUE(Has(run.Calls, "closesocket"));
}

TEST(Fake, NoStartTlsNoMessage)
{
    FakeScript script = OffersStartTls();
    // STARTTLSX only begins with the keyword, so the whole word has to match. Reply 2 then answers
    // QUIT, as no mail is sent in the clear.
    script.Replies[1] = "250-fake\r\n250 STARTTLSX\r\n";
    script.Replies[2] = "221 bye\r\n";
    FakeRun run = RunFaked(Submission, script);
    EXPECT_EQ(run.Output, "TLS Error: the server does not offer STARTTLS!\r\n");
    EXPECT_EQ(run.Status, 69);
    EXPECT_EQ(run.Wire, "EHLO fakehost\r\nQUIT\r\n");
}

// Large reads and writes in the clear; over TLS no more than the records
// need, so that the buffers' pages past that are never touched.
TEST(Fake, BodyReadsAndSendsAreLargeInTheClearAndSmallerOverTls)
{
    std::string input;
    // Makes 678,890 bytes, with CR LF and LF line ends in turn. A short body could not bring
    // LargestSend past half of Largest below.
    for (int i = 0; i < 20000; ++i) {
        input += "a body line of some length, " + std::to_string(i) + (i % 2 == 0 ? "\r\n" : "\n");
    }
    struct Form {
        std::vector<std::string> Arguments;
        FakeScript Script;
        std::size_t Largest;
    };
    FakeScript classic = Accepting();
    std::vector<Form> forms = {
        {{"a", "10.0.0.9", "b", "s", "/d"}, classic, InputBufferSize},
        {{"me@here", "smtp://mail.test", "you@there", "hi", "/d"}, OffersStartTls(), TlsBufferUse},
    };
    for (Form& form : forms) {
        form.Script.Input = input;
        FakeRun run = RunFaked(form.Arguments, form.Script);
        EXPECT_EQ(run.Output, "Done!\r\n");
        EXPECT_EQ(run.LargestRead, form.Largest) << form.Arguments[1];
        EXPECT_LE(run.LargestSend, form.Largest) << form.Arguments[1];
        EXPECT_GT(run.LargestSend, form.Largest / 2) << form.Arguments[1];
    }
}

struct TlsCase {
    const char* Name;
    TlsOutcome Outcome;
    std::string Output;
    int Status;
};

void PrintTo(const TlsCase& c, std::ostream* os)
{
    *os << c.Name;
}

class TlsFailures : public testing::TestWithParam<TlsCase> {};

TEST_P(TlsFailures, EndTheRunWithNothingMoreSent)
{
    FakeScript script = OffersStartTls();
    script.TlsOutcome = static_cast<int>(GetParam().Outcome);
    FakeRun run = RunFaked(Submission, script);
    EXPECT_EQ(run.Output, GetParam().Output + "\r\n");
    EXPECT_EQ(run.Status, GetParam().Status);
    // The wire stops at STARTTLS, without a QUIT, and the log has no "tls end" before closesocket,
    // since no session came about.
    EXPECT_EQ(run.Wire, "EHLO fakehost\r\nSTARTTLS\r\n");
    EXPECT_TRUE(Has(run.Calls, "tls start mail.test\nclosesocket\nWSACleanup")) << run.Calls;
}

// TimedOut alone is reported as a server that does not reply, with 75; the other nine give a TLS
// Error and 69.
INSTANTIATE_TEST_SUITE_P(
    Fake, TlsFailures,
    testing::Values(
        TlsCase{"NotTrusted", TlsOutcome::NotTrusted, "TLS Error: the server's certificate is not trusted", 69},
        TlsCase{"WrongName", TlsOutcome::WrongName, "TLS Error: the server's certificate is for another name", 69},
        TlsCase{"Expired", TlsOutcome::Expired, "TLS Error: the server's certificate has expired", 69},
        TlsCase{"Failed", TlsOutcome::HandshakeFailed, "TLS Error: the handshake failed", 69},
        TlsCase{"Closed", TlsOutcome::ClosedInHandshake,
                "TLS Error: the server closed the connection during the handshake", 69},
        TlsCase{"NoLibrary", TlsOutcome::Unavailable, "TLS Error: the TLS library cannot be loaded", 69},
        TlsCase{"OnlyTls11", TlsOutcome::OnlyTls11,
                "TLS Error: the server offers only TLS 1.1, older than TLS 1.2", 69},
        TlsCase{"OnlyTls10", TlsOutcome::OnlyTls10,
                "TLS Error: the server offers only TLS 1.0, older than TLS 1.2", 69},
        TlsCase{"OnlySsl", TlsOutcome::OnlySsl, "TLS Error: the server offers only SSL, older than TLS 1.2", 69},
        TlsCase{"TimedOut", TlsOutcome::TimedOut, "Server Error: no reply from the server!", 75}),
    [](const testing::TestParamInfo<TlsCase>& info) { return info.param.Name; });

}  // namespace
