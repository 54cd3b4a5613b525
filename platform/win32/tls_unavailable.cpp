// TLS where the platform's TLS code is not built in: every handshake says
// the library is missing.
#include "platform/tls.h"

TlsOutcome StartTls(Transport&, SOCKET, std::string_view, long)
{
    return TlsOutcome::Unavailable;
}

void EndTls(Transport&, SOCKET)
{
}
