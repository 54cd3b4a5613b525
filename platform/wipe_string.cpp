/*
 * Wipes a string's buffer, spare capacity included, through WipeMemory.
 */
#include "platform/wipe.h"

void WipeString(std::string& text)
{
    // Growing only to capacity never reallocates, so no unwiped copy is left.
    text.resize(text.capacity());
    if (!text.empty()) {
        WipeMemory(&text[0], text.size());
    }
    text.clear();
}
