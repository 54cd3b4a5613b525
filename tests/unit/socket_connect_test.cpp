// The platform's check of a connection that has ended its connect, on real
// loopback sockets.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "platform/socket_connect.h"

namespace {

// A listener on 127.0.0.1 at a port the kernel picks.
int Listen(unsigned short& port)
{
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address;
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 1) != 0) {
        return -1;
    }
    socklen_t length = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return listener;
}

HostAddress Loopback()
{
    HostAddress address{AddressFamily::Ipv4, {127, 0, 0, 1}};
    return address;
}

// Waits until the socket has something to report (the connection's end, a
// reset), at most two seconds.
void WaitForEvent(SOCKET socket, short events)
{
    pollfd entry{socket, events, 0};
    poll(&entry, 1, 2000);
}

}  // namespace

TEST(SocketConnect, AConnectionResetAtOnceByTheServerWasMade)
{
    unsigned short port = 0;
    int listener = Listen(port);
    ASSERT_GE(listener, 0);
    SOCKET socket = INVALID_SOCKET;
    ConnectStart start = StartConnect(Loopback(), port, socket);
    ASSERT_NE(start, ConnectStart::NoSocket);
    ASSERT_NE(start, ConnectStart::Failed);
    int accepted = accept(listener, nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    // Closing with a zero linger time sends a reset.
    linger abort{1, 0};
    setsockopt(accepted, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    close(accepted);
    // The reset has come before the connection is looked at.
    WaitForEvent(socket, POLLIN);
    EXPECT_TRUE(ConnectSucceeded(socket));
    closesocket(socket);
    close(listener);
}

TEST(SocketConnect, ARefusedConnectionFailed)
{
    unsigned short port = 0;
    int listener = Listen(port);
    ASSERT_GE(listener, 0);
    close(listener);  // nobody listens on port now
    SOCKET socket = INVALID_SOCKET;
    ConnectStart start = StartConnect(Loopback(), port, socket);
    if (start == ConnectStart::Failed) {
        SUCCEED();  // refused at once
        return;
    }
    ASSERT_EQ(start, ConnectStart::Started);
    WaitForEvent(socket, POLLOUT);
    EXPECT_FALSE(ConnectSucceeded(socket));
    closesocket(socket);
}
