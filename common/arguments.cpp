/*
 * Keeps the argument words in one process-wide vector that is replaced whole, shortened from the
 * front and read by position.
 */
#include "common/arguments.h"

#include <utility>

namespace {

std::vector<std::string> Arguments;

}  // namespace

void SetArguments(std::vector<std::string> words)
{
    Arguments = std::move(words);
}

void DropArguments(int count)
{
    // A negative count drops nothing and one past the end empties the list, so erase stays in
    // range.
    std::size_t dropped = count < 0 ? 0 : static_cast<std::size_t>(count);
    Arguments.erase(Arguments.begin(), Arguments.begin() + static_cast<std::ptrdiff_t>(
                                           dropped < Arguments.size() ? dropped : Arguments.size()));
}

int ArgumentCount()
{
    return static_cast<int>(Arguments.size());
}

const std::string& Argument(int n)
{
    static const std::string Empty;
    if (n < 1 || n > ArgumentCount()) {
        return Empty;
    }
    return Arguments[static_cast<std::size_t>(n - 1)];
}
