// What the fake socket layer and console do, and what they saw.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct FakeScript {
    int StartupResult = 0;
    bool HostNameFails = false;
    std::string HostName = "fakehost";  // written as it stands, NUL added when it fits
    bool SocketFails = false;
    int ConnectResult = 0;
    int ConnectError = 0;               // what WSAGetLastError gives after connect
    std::vector<std::string> Replies;   // one block per recv; none left: the connection is closed
    long SendFailsAfter = -1;           // bytes accepted before send fails; -1 never
    int SendChunk = 0;                  // at most this many bytes a send accepts; 0 all
    long SendBlocksAfter = -1;          // bytes accepted before the socket stays full; -1 never
    bool ReadWaitFails = false;         // the wait for reply bytes fails
    std::string Input;                  // standard input
    std::vector<std::string> NetrcPaths; // where the netrc files are
    std::vector<std::string> ConfigurationPaths; // where the configuration files are (real files, checked)
    bool ConfigurationNamed = false;    // the first of them named as QUORLEX_CONFIG names one
    int TlsOutcome = 0;                 // what StartTls gives (a TlsOutcome); the bytes stay in the clear
    bool Terminal = false;              // standard input is a terminal
    std::string TypedSecret;            // the line typed at the password prompt, without its line end
    bool TypingFails = false;           // the read at the password prompt fails
};

// One recv, and how far the sending had come by then.
struct FakeReceive {
    std::size_t SentBefore;             // bytes of Wire sent before it
    std::size_t Bytes;                  // bytes it gave; 0 for a closed connection
};

struct FakeRecord {
    std::string Calls;                  // one line a call: "connect 10.0.0.1:25" ...
    std::string Wire;                   // every byte sent
    std::vector<FakeReceive> Receives;  // every recv, in order
    std::vector<std::size_t> TlsStarts; // bytes of Wire sent before each StartTls
    std::size_t LargestRead = 0;        // the most bytes a read of standard input asked for
    std::size_t LargestSend = 0;        // the most bytes a send was given
};

FakeScript& Script();
FakeRecord& Record();

// Puts the fake back as it starts: the script and the record empty, nothing
// read, sent or printed, the random bytes from the first again. For a caller
// that runs the program more than once in one process.
void ResetFake();

// What a run ended with.
struct FakeRun {
    int Status = -1;
    std::string Output;                 // standard output
    std::string Wire;
    std::string Calls;
    std::size_t LargestRead = 0;        // as FakeRecord
    std::size_t LargestSend = 0;
};

// Runs the program with words as its arguments in a child process against
// the script, and gives what it printed, sent and called.
FakeRun RunFaked(const std::vector<std::string>& words, const FakeScript& script);
