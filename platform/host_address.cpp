#include "platform/host_address.h"

namespace {

std::string DottedText(const unsigned char* bytes)
{
    return std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." + std::to_string(bytes[2]) + "." +
           std::to_string(bytes[3]);
}

// The first longest run of at least two zero groups: its start and length
// (length 0 when there is none).
void LongestZeroRun(const unsigned (&groups)[8], int& start, int& length)
{
    start = 0;
    length = 0;
    for (int i = 0; i < 8;) {
        int end = i;
        while (end < 8 && groups[end] == 0) {
            ++end;
        }
        // The strict comparison keeps the earlier of two equal runs; a lone zero group never
        // counts.
        if (end - i >= 2 && end - i > length) {
            start = i;
            length = end - i;
        }
        i = end > i ? end : i + 1;
    }
}

// ::ffff:0:0/96, an IPv4 address seen through an IPv6 socket.
bool IsIpv4Mapped(const unsigned char* bytes)
{
    for (int i = 0; i < 10; ++i) {
        if (bytes[i] != 0) {
            return false;
        }
    }
    return bytes[10] == 0xff && bytes[11] == 0xff;
}

std::string Ipv6Text(const unsigned char* bytes)
{
    if (IsIpv4Mapped(bytes)) {
        return "::ffff:" + DottedText(bytes + 12);
    }
    unsigned groups[8];
    for (int i = 0; i < 8; ++i) {
        groups[i] = static_cast<unsigned>(bytes[2 * i]) << 8 | bytes[2 * i + 1];
    }
    int runStart = 0;
    int runLength = 0;
    LongestZeroRun(groups, runStart, runLength);
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (int i = 0; i < 8; ++i) {
        if (runLength > 0 && i == runStart) {
            text += "::";
            i += runLength - 1;
            continue;
        }
        if (!text.empty() && text.back() != ':') {
            text += ':';
        }
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            unsigned digit = (groups[i] >> shift) & 0xf;
            if (digit != 0 || started || shift == 0) {
                text += digits[digit];
                started = true;
            }
        }
    }
    return text;
}

}  // namespace

std::size_t KeepAddress(HostAddress* list, std::size_t count, const HostAddress& address, std::size_t perFamily)
{
    std::size_t same = 0;
    for (std::size_t i = 0; i < count; ++i) {
        same += list[i].Family == address.Family ? 1 : 0;
    }
    if (same >= perFamily) {
        return count;
    }
    list[count] = address;
    return count + 1;
}

std::string AddressText(const HostAddress& address)
{
    switch (address.Family) {
    case AddressFamily::Ipv4: return DottedText(address.Bytes);
    case AddressFamily::Ipv6: return Ipv6Text(address.Bytes);
    case AddressFamily::None: break;
    }
    return std::string();
}
