#include "oauth/token_endpoint.h"

#include <vector>

#include "common/ascii.h"
#include "common/run_end.h"
#include "oauth/json_reader.h"
#include "platform/wipe.h"

namespace {

// What a line shows of the provider's error code and of its description.
constexpr std::size_t ErrorShownLimit = 64;
constexpr std::size_t DescriptionShownLimit = 200;

// The members of a reply a transcript shows as they are; every other
// string (access_token, refresh_token, id_token, and what a provider adds)
// may be a secret.
bool IsShownMember(std::string_view name)
{
    static constexpr std::string_view shown[] = {"error", "error_description", "error_uri", "token_type",
                                                 "expires_in", "scope", "interval"};
    for (std::string_view known : shown) {
        if (name == known) {
            return true;
        }
    }
    return false;
}

// At most limit bytes of text, not ending inside a UTF-8 character, each
// control byte as '?'.
std::string ShownCut(std::string_view text, std::size_t limit)
{
    if (text.size() > limit) {
        std::size_t end = limit;
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80) {
            --end;
        }
        text = text.substr(0, end);
    }
    return WithControlsShown(text);
}

void ShowMembers(const std::vector<JsonMember>& members, std::string* transcript)
{
    if (transcript == nullptr) {
        return;
    }
    for (const JsonMember& member : members) {
        std::string line = "< JSON " + ShownCut(member.Name, ErrorShownLimit) + " = ";
        switch (member.Kind) {
        case JsonKind::String:
            line += IsShownMember(member.Name) ? "\"" + ShownCut(member.Value, DescriptionShownLimit) + "\"" : "***";
            break;
        case JsonKind::Number: line += ShownCut(member.Value, ErrorShownLimit); break;
        case JsonKind::True: line += "true"; break;
        case JsonKind::False: line += "false"; break;
        case JsonKind::Null: line += "null"; break;
        case JsonKind::Object: line += "{...}"; break;
        case JsonKind::Array: line += "[...]"; break;
        }
        *transcript += line;
        *transcript += '\n';
    }
}

// A token as RFC 6749 A.12 and A.17 write it: printable ASCII and the
// space (VSCHAR), one byte at least; nothing that could end a login's line
// or its fields.
bool IsTokenText(const std::string& token)
{
    for (char c : token) {
        if (c < 0x20 || c > 0x7e) {
            return false;
        }
    }
    return !token.empty();
}

const std::string* StringMember(const std::vector<JsonMember>& members, std::string_view name)
{
    const JsonMember* member = FindJsonMember(members, name);
    return member != nullptr && member->Kind == JsonKind::String ? &member->Value : nullptr;
}

// The seconds of expires_in: a whole number, or one written as a string
// (as some providers send it); 0 where it is missing. False for anything else.
bool ReadExpiresIn(const std::vector<JsonMember>& members, long long& seconds)
{
    seconds = 0;
    const JsonMember* member = FindJsonMember(members, "expires_in");
    if (member == nullptr) {
        return true;
    }
    bool numeric = member->Kind == JsonKind::Number || member->Kind == JsonKind::String;
    return numeric && ReadDecimalDigits(member->Value, 12, seconds);
}

void Fail(GrantReply& reply, GrantOutcome outcome, const HttpsUrl& url, std::string_view what, int status)
{
    reply.Outcome = outcome;
    reply.Problem = "OAuth Error: " + WithControlsShown(url.Host) + " " + std::string(what) + "!";
    reply.Status = status;
}

// A 200: the bearer token, its life and a refresh token where one came.
void TakeGrant(const HttpsUrl& url, const std::vector<JsonMember>& members, GrantReply& reply)
{
    const std::string* token = StringMember(members, "access_token");
    const std::string* type = StringMember(members, "token_type");
    const JsonMember* refresh = FindJsonMember(members, "refresh_token");
    if (token == nullptr || !IsTokenText(*token) || type == nullptr || !SameIgnoringCase(*type, "bearer") ||
        (refresh != nullptr && (refresh->Kind != JsonKind::String || !IsTokenText(refresh->Value))) ||
        !ReadExpiresIn(members, reply.ExpiresIn)) {
        Fail(reply, GrantOutcome::Malformed, url, "granted no bearer token", ExitProtocol);
        return;
    }
    reply.Outcome = GrantOutcome::Granted;
    reply.Status = ExitOk;
    reply.AccessToken = *token;
    if (refresh != nullptr) {
        reply.RefreshToken = refresh->Value;
    }
}

GrantOutcome OutcomeOfError(std::string_view error)
{
    static constexpr std::pair<std::string_view, GrantOutcome> known[] = {
        {"invalid_grant", GrantOutcome::InvalidGrant}, {"authorization_pending", GrantOutcome::Pending},
        {"slow_down", GrantOutcome::SlowDown},         {"access_denied", GrantOutcome::Denied},
        {"expired_token", GrantOutcome::Expired},
    };
    for (const auto& entry : known) {
        if (error == entry.first) {
            return entry.second;
        }
    }
    return GrantOutcome::Refused;
}

// An error reply (RFC 6749 5.2, RFC 8628 3.5): the code, and the
// description where one came, safe to show.
void TakeError(const HttpsUrl& url, const std::string& error, const std::vector<JsonMember>& members,
               GrantReply& reply, bool unavailable)
{
    reply.Error = error;
    const std::string* description = StringMember(members, "error_description");
    if (description != nullptr) {
        reply.ErrorDescription = *description;
    }
    std::string what = (unavailable ? "is unavailable: " : "refused the grant: ") + ShownCut(error, ErrorShownLimit);
    if (description != nullptr && !description->empty()) {
        what += " (" + ShownCut(*description, DescriptionShownLimit) + ")";
    }
    GrantOutcome outcome = unavailable ? GrantOutcome::Unavailable : OutcomeOfError(error);
    bool waiting = outcome == GrantOutcome::Pending || outcome == GrantOutcome::SlowDown;
    Fail(reply, outcome, url, what, unavailable || waiting ? ExitTempFail : ExitNoPermission);
}

void TakeReply(const HttpsUrl& url, const HttpsReply& http, bool isObject, const std::vector<JsonMember>& members,
               GrantReply& reply)
{
    const std::string* error = isObject ? StringMember(members, "error") : nullptr;
    if (http.Status >= 500) {
        if (error != nullptr) {
            TakeError(url, *error, members, reply, true);
            return;
        }
        Fail(reply, GrantOutcome::Unavailable, url, "is unavailable: status " + std::to_string(http.Status),
             ExitTempFail);
        return;
    }
    if (http.Status == 200 && isObject) {
        TakeGrant(url, members, reply);
        return;
    }
    if ((http.Status == 400 || http.Status == 401) && error != nullptr && !error->empty()) {
        TakeError(url, *error, members, reply, false);
        return;
    }
    Fail(reply, GrantOutcome::Malformed, url,
         "replied status " + std::to_string(http.Status) + (isObject ? " without a grant" : " without JSON"),
         ExitProtocol);
}

GrantOutcome OutcomeOfFailure(HttpsOutcome outcome)
{
    switch (outcome) {
    case HttpsOutcome::TlsRefused: return GrantOutcome::Refused;
    case HttpsOutcome::Malformed:
    case HttpsOutcome::TooLarge: return GrantOutcome::Malformed;
    default: break;
    }
    return GrantOutcome::Unavailable;
}

// The room the form takes encoded: every byte as %XX at most.
std::size_t FormRoom(const FormField* fields, std::size_t count)
{
    std::size_t room = 0;
    for (std::size_t i = 0; i < count; ++i) {
        room += 3 * (fields[i].Name.size() + fields[i].Value.size()) + 2;
    }
    return room;
}

}  // namespace

void RequestToken(const HttpsUrl& url, const ProxyState* proxy, const FormField* fields, std::size_t count,
                  std::string* transcript, GrantReply& reply)
{
    WipeGrantReply(reply);
    reply.ExpiresIn = 0;
    std::string form;
    std::string shown;
    // Reserved whole: the secrets in it are never left behind by a move.
    form.reserve(FormRoom(fields, count));
    EncodeForm(fields, count, form, shown);
    HttpsReply http;
    PostForm(url, proxy, form, shown, transcript, http);
    WipeString(form);
    if (http.Outcome != HttpsOutcome::Replied) {
        reply.Outcome = OutcomeOfFailure(http.Outcome);
        reply.Problem = HttpsFailureLine(url, http, reply.Status);
        return;
    }
    std::vector<JsonMember> members;
    bool isObject = ReadJsonObject(http.Body, members);
    WipeString(http.Body);
    ShowMembers(members, transcript);
    TakeReply(url, http, isObject, members, reply);
    WipeJsonMembers(members);
}

void WipeGrantReply(GrantReply& reply)
{
    WipeString(reply.AccessToken);
    WipeString(reply.RefreshToken);
    WipeString(reply.Error);
    WipeString(reply.ErrorDescription);
    reply.Problem.clear();
    reply.Outcome = GrantOutcome::Unavailable;
    reply.ExpiresIn = 0;
    reply.Status = ExitTempFail;
}
