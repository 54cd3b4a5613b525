#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "platform/socket_connect.h"
#include "smtp/connection_race.h"

namespace {

// Each address written as its family and a number: "6a" is an IPv6 address
// numbered a, "4b" an IPv4 one numbered b.
HostAddress Parse(const std::string& word)
{
    HostAddress address = {word[0] == '6' ? AddressFamily::Ipv6 : AddressFamily::Ipv4, {}};
    // The first byte carries the label, and the empty braces above zero the rest.
    address.Bytes[0] = static_cast<unsigned char>(word[1]);
    return address;
}

// Reverses Parse, reading back just the family and the first byte.
std::string Show(const HostAddress& address)
{
    return std::string(1, address.Family == AddressFamily::Ipv6 ? '6' : '4') +
           static_cast<char>(address.Bytes[0]);
}

// n addresses of family ('6' or '4') numbered from first on.
std::vector<std::string> Numbered(char family, int n, char first = 'a')
{
    std::vector<std::string> words;
    for (int i = 0; i < n; ++i) {
        words.push_back({family, static_cast<char>(first + i)});
    }
    return words;
}

std::vector<std::string> Joined(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Both lists hold the same words; reordering neither adds nor drops an address.
struct OrderCase {
    const char* Name;
    std::vector<std::string> Resolved;
    std::vector<std::string> Tried;
};

void PrintTo(const OrderCase& c, std::ostream* os)
{
    *os << c.Name;
}

class AddressOrder : public testing::TestWithParam<OrderCase> {};

// RFC 8305 4: the families in turn, IPv6 first, each in the resolver's order.
TEST_P(AddressOrder, TakesTheFamiliesInTurnIpv6First)
{
    std::vector<HostAddress> addresses;
    for (const std::string& word : GetParam().Resolved) {
        addresses.push_back(Parse(word));
    }
    std::size_t kept = InterleaveFamilies(addresses.data(), addresses.size());
    std::vector<std::string> tried;
    for (std::size_t i = 0; i < kept; ++i) {
        tried.push_back(Show(addresses[i]));
    }
    EXPECT_EQ(tried, GetParam().Tried);
}

INSTANTIATE_TEST_SUITE_P(
    ConnectionRace, AddressOrder,
    testing::Values(OrderCase{"Empty", {}, {}}, OrderCase{"OneIpv4", {"4a"}, {"4a"}},
                    OrderCase{"Ipv4Only", {"4a", "4b", "4c"}, {"4a", "4b", "4c"}},
                    OrderCase{"Ipv6Only", {"6a", "6b"}, {"6a", "6b"}},
                    OrderCase{"Ipv4ResolvedFirst", {"4a", "6a"}, {"6a", "4a"}},
                    OrderCase{"Blocks", {"6a", "6b", "6c", "4a", "4b"}, {"6a", "4a", "6b", "4b", "6c"}},
                    OrderCase{"MoreIpv4", {"4a", "4b", "4c", "6a"}, {"6a", "4a", "4b", "4c"}},
                    OrderCase{"Mixed", {"4a", "6a", "4b", "6b"}, {"6a", "4a", "6b", "4b"}},
                    // More than are tried: the families in turn over the
                    // whole list, then the first ResolvedAddressLimit kept.
                    OrderCase{"Ipv4AfterMoreIpv6ThanAreTried", Joined(Numbered('6', 17), {"4a"}),
                              Joined({"6a", "4a"}, Numbered('6', 14, 'b'))},
                    OrderCase{"MoreOfEachThanAreTried", Joined(Numbered('4', 20), Numbered('6', 20)),
                              {"6a", "4a", "6b", "4b", "6c", "4c", "6d", "4d", "6e", "4e", "6f", "4f", "6g", "4g",
                               "6h", "4h"}},
                    OrderCase{"OneIpv6AmongMoreIpv4ThanAreTried", Joined(Numbered('4', 17), {"6a"}),
                              Joined({"6a"}, Numbered('4', 15))}),
    [](const testing::TestParamInfo<OrderCase>& info) { return info.param.Name; });

}  // namespace
