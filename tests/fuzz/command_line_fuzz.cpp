// The raw command-line splitter: any bytes give words that are never empty
// and never longer than the line. The options taken off those words take
// no more than there are, and a refusal is one line of printable ASCII.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_line.h"
#include "app/options.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view line(reinterpret_cast<const char*>(data), size);
    std::size_t total = 0;
    std::vector<std::string> split = SplitCommandLine(line);
    for (const std::string& word : split) {
        FUZZ_CHECK(!word.empty());
        FUZZ_CHECK(word.find('"') == std::string::npos);
        total += word.size();
    }
    FUZZ_CHECK(total <= size);
    std::vector<std::string_view> words(split.begin(), split.end());
    CommandOptions options;
    std::size_t taken = 0;
    std::string refusal;
    if (ParseOptions(words, options, taken, refusal)) {
        FUZZ_CHECK(taken <= words.size());
    } else {
        FUZZ_CHECK(!refusal.empty());
        for (char byte : refusal) {
            FUZZ_CHECK(byte >= 0x20 && byte < 0x7f);
        }
    }
    return 0;
}
