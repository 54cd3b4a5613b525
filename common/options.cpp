/*
 * Holds the process's one options record, replaced whole and read by reference.
 */
#include "common/options.h"

#include <utility>

namespace {

CommandOptions Taken;

}  // namespace

const CommandOptions& Options()
{
    return Taken;
}

void SetOptions(CommandOptions options)
{
    Taken = std::move(options);
}
