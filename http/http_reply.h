// The HTTP/1.1 reply (RFC 9112) to the one request the program posts, read
// as its bytes come: the status line, the header fields, then the body by
// its Content-Length, in chunks, or up to the end of the connection where
// neither is given. Interim replies (1xx) are passed over. Every size is
// bounded; nothing but the body and a few fields is kept.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The header of a reply (its status line and fields, of the interim ones
// too, and a chunked body's trailer fields) in bytes, and in fields.
constexpr std::size_t HttpHeaderLimit = 16 * 1024;
constexpr std::size_t HttpFieldLimit = 100;
// The body, chunks joined.
constexpr std::size_t HttpBodyLimit = 64 * 1024;
// A chunk's size line, its extensions with it.
constexpr std::size_t HttpChunkLineLimit = 1024;

enum class HttpReadResult {
    More,       // the reply goes on: give it the next bytes
    Done,       // the reply is whole; bytes behind it are not looked at
    Malformed,  // not an HTTP/1.x reply as it is read here
    TooLarge,   // the header or the body is over its bound
    Truncated,  // the connection ended before the reply did
};

enum class HttpPhase { StatusLine, Fields, LengthBody, ChunkSize, ChunkData, ChunkEnd, Trailer, BodyToClose, Ended };

struct HttpReplyReader {
    HttpPhase Phase;
    std::string Line;             // the line being gathered
    std::size_t HeaderBytes;      // of the header so far (the interim replies' too)
    std::size_t Fields;           // the header fields so far, trailers too
    int Status;
    bool Chunked;
    bool HasLength;
    unsigned long long Remaining; // of the body by its length, or of the chunk
    std::string ContentType;      // as sent, without the blanks around it
    std::string Head;             // the final reply's status line and fields, each ended by LF: for the transcript
    std::string Body;             // may hold secrets: WipeHttpReply
};

// Makes reader ready for a reply's first byte.
void StartHttpReply(HttpReplyReader& reader);

// Takes the next bytes of the connection. Once it is other than More, the
// reply is done with and the reader takes no more.
HttpReadResult TakeHttpBytes(HttpReplyReader& reader, std::string_view bytes);

// The connection has ended: Done where the body went up to its end (and
// where the reply was already whole), Truncated otherwise.
HttpReadResult EndHttpReply(HttpReplyReader& reader);

// Overwrites everything the reader holds, then empties it.
void WipeHttpReply(HttpReplyReader& reader);
