// The reply reader: a reply taken in pieces gives what it gives taken whole.
// The first byte chooses the size of the pieces.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_check.h"
#include "smtp/reply_reader.h"

namespace {

// Runs the same bytes through TakeReplyBytes twice, once whole and once in pieces, and compares
// the two end states. Take fills a Taken with the reader's state and the count of bytes it used,
// which shows where each run stopped.
struct Taken {
    ReplyState Reply;
    std::size_t Bytes;
};

void Take(Taken& taken, const char* data, std::size_t size, std::size_t piece)
{
    // The entry's two states are static and keep the last input's reply, so each run must begin
    // anew.
    BeginReply(taken.Reply);
    taken.Bytes = 0;
    while (!taken.Reply.Complete && taken.Bytes < size) {
        std::size_t left = size - taken.Bytes;
        std::size_t ask = piece == 0 || piece > left ? left : piece;
        std::size_t took = TakeReplyBytes(taken.Reply, data + taken.Bytes, ask);
        FUZZ_CHECK(took <= ask);
        // Only a finished reply may leave bytes untaken; otherwise each round moves on and the
        // loop ends.
        FUZZ_CHECK(took == ask || taken.Reply.Complete);
        taken.Bytes += took;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1) {
        return 0;
    }
    // Sizes run from 0 to 16, and 0 means whole.
    std::size_t piece = data[0] % 17;
    const char* bytes = reinterpret_cast<const char*>(data + 1);
    static Taken whole;
    static Taken cut;
    Take(whole, bytes, size - 1, 0);
    Take(cut, bytes, size - 1, piece);
    FUZZ_CHECK(whole.Bytes == cut.Bytes);
    FUZZ_CHECK(whole.Reply.Complete == cut.Reply.Complete);
    // An unfinished reply is compared no further.
    if (!whole.Reply.Complete) {
        return 0;
    }
    FUZZ_CHECK(whole.Reply.Malformed == cut.Reply.Malformed);
    FUZZ_CHECK(whole.Reply.Code == cut.Reply.Code);
    FUZZ_CHECK(whole.Reply.Offers == cut.Reply.Offers);
    FUZZ_CHECK(whole.Reply.LastLineLength <= ReplyLineLimit);
    // Compared by length, not up to a NUL.
    FUZZ_CHECK(std::string(whole.Reply.LastLine, whole.Reply.LastLineLength) ==
               std::string(cut.Reply.LastLine, cut.Reply.LastLineLength));
    static const LoginState noLogin{};
    std::string shown = ShownReplyLine(whole.Reply, noLogin);
    FUZZ_CHECK(shown.size() <= ReplyShowLimit);
    for (char byte : shown) {
        FUZZ_CHECK(byte >= 0x20 && byte <= 0x7e);
    }
    FUZZ_CHECK(whole.Reply.Malformed || (whole.Reply.Code >= 0 && whole.Reply.Code <= 999));
    return 0;
}
