// The raw command-line splitter: any bytes give words that are never empty
// and never longer than the line.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/command_line.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view line(reinterpret_cast<const char*>(data), size);
    std::size_t total = 0;
    for (const std::string& word : SplitCommandLine(line)) {
        FUZZ_CHECK(!word.empty());
        FUZZ_CHECK(word.find('"') == std::string::npos);
        total += word.size();
    }
    FUZZ_CHECK(total <= size);
    return 0;
}
