// RequestToken on its own, for the tests: posts the fields of the command
// line to the URL and prints what came of it.
//
//   token_request URL NAME=VALUE... [NAME=@VARIABLE...]
//
// A field NAME=@VARIABLE takes its value from the environment and is a
// secret. Standard output: outcome, status, problem, and what was granted
// or refused, one "key=value" line each; standard error: the transcript.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "common/ascii.h"
#include "oauth/token_endpoint.h"

namespace {

const char* OutcomeName(GrantOutcome outcome)
{
    switch (outcome) {
    case GrantOutcome::Granted: return "Granted";
    case GrantOutcome::InvalidGrant: return "InvalidGrant";
    case GrantOutcome::Pending: return "Pending";
    case GrantOutcome::SlowDown: return "SlowDown";
    case GrantOutcome::Denied: return "Denied";
    case GrantOutcome::Expired: return "Expired";
    case GrantOutcome::Refused: return "Refused";
    case GrantOutcome::Unavailable: return "Unavailable";
    case GrantOutcome::Malformed: return "Malformed";
    }
    return "?";
}

void Print(const char* key, const std::string& value)
{
    std::printf("%s=%s\n", key, WithControlsShown(value).c_str());
}

}  // namespace

int main(int argc, char** argv)
{
    HttpsUrl url;
    if (argc < 2 || !ParseHttpsUrl(argv[1], url)) {
        std::fprintf(stderr, "usage: token_request https://HOST[:PORT]/PATH NAME=VALUE...\n");
        return 2;
    }
    std::vector<FormField> fields;
    for (int i = 2; i < argc; ++i) {
        std::string_view argument = argv[i];
        std::size_t equals = argument.find('=');
        if (equals == std::string_view::npos) {
            std::fprintf(stderr, "token_request: %s is not NAME=VALUE\n", argv[i]);
            return 2;
        }
        std::string_view value = argument.substr(equals + 1);
        bool secret = !value.empty() && value.front() == '@';
        if (secret) {
            const char* variable = std::getenv(std::string(value.substr(1)).c_str());
            value = variable != nullptr ? variable : "";
        }
        fields.push_back(FormField{argument.substr(0, equals), value, secret});
    }
    std::string transcript;
    GrantReply reply;
    RequestToken(url, nullptr, fields.data(), fields.size(), &transcript, reply);
    std::fputs(transcript.c_str(), stderr);
    Print("outcome", OutcomeName(reply.Outcome));
    Print("status", std::to_string(reply.Status));
    Print("problem", reply.Problem);
    Print("access_token", reply.AccessToken);
    Print("refresh_token", reply.RefreshToken);
    Print("expires_in", std::to_string(reply.ExpiresIn));
    Print("error", reply.Error);
    Print("error_description", reply.ErrorDescription);
    WipeGrantReply(reply);
    return 0;
}
