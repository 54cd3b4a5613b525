/*
 * Asks a provider's device endpoint for a device code and checks the reply before anything is made
 * of it. RequestDeviceCode posts the form and hands a reply that came to ReadDeviceReply, which
 * sorts out server errors, refusals and incomplete replies, each with its message and exit status.
 * The text and number helpers at the end have external linkage and guard what a provider sent.
 */
#include "oauth/device_code.h"

#include <vector>

#include "common/ascii.h"
#include "common/run_end.h"
#include "http/form_body.h"
#include "oauth/json_reader.h"
#include "platform/wipe.h"

namespace {

constexpr std::size_t ShownLimit = 200;

// The string member called name (or, where it is missing, alias); empty
// when neither is a string.
std::string StringMember(const std::vector<JsonMember>& members, std::string_view name, std::string_view alias = {})
{
    const JsonMember* member = FindJsonMember(members, name);
    if (member == nullptr && !alias.empty()) {
        member = FindJsonMember(members, alias);
    }
    return member != nullptr && member->Kind == JsonKind::String ? member->Value : std::string();
}

// A number written as a JSON string, such as "5" in quotes, is not accepted.
bool SecondsMember(const std::vector<JsonMember>& members, std::string_view name, long long& seconds)
{
    const JsonMember* member = FindJsonMember(members, name);
    return member != nullptr && member->Kind == JsonKind::Number && ReadSeconds(member->Value, seconds);
}

// The members of a 200 reply into into; false where one that must be
// there is missing.
bool TakeDeviceMembers(const std::vector<JsonMember>& members, DeviceAuthorization& into)
{
    into.DeviceCode = StringMember(members, "device_code");
    into.UserCode = StringMember(members, "user_code");
    into.VerificationUri = StringMember(members, "verification_uri", "verification_url");
    into.VerificationUriComplete = StringMember(members, "verification_uri_complete");
    into.Interval = DefaultPollSeconds;
    // A missing interval leaves the default of 5 in place, but one that is there and cannot be
    // read makes the whole reply fail.
    bool interval = FindJsonMember(members, "interval") == nullptr || SecondsMember(members, "interval", into.Interval);
    return !into.DeviceCode.empty() && !into.UserCode.empty() && !into.VerificationUri.empty() && interval &&
           SecondsMember(members, "expires_in", into.ExpiresIn) && into.ExpiresIn > 0;
}

// What the reply says, once it came whole: true for the device's members.
bool ReadDeviceReply(const HttpsUrl& url, const HttpsReply& reply, DeviceAuthorization& into, std::string& problem,
                     int& status)
{
    std::string where = "the device endpoint " + ShownFromProvider(url.Host);
    // Tested before the body is parsed: a failing server often sends a page that is not JSON, and
    // its failure may pass, unlike a refusal.
    if (reply.Status >= 500) {
        problem = "OAuth Error: " + where + " answered " + std::to_string(reply.Status) + "!";
        status = ExitTempFail;
        return false;
    }
    std::vector<JsonMember> members;
    if (!ReadJsonObject(reply.Body, members)) {
        problem = "OAuth Error: " + where + " replied with no JSON object!";
        status = ExitProtocol;
        return false;
    }
    bool taken = false;
    if (reply.Status != 200) {
        std::string error = StringMember(members, "error");
        problem = "OAuth Error: " + where + " refused: " +
                  (error.empty() ? "HTTP " + std::to_string(reply.Status) : ShownFromProvider(error)) + "!";
        status = ExitNoPermission;
    } else if (!TakeDeviceMembers(members, into)) {
        problem = "OAuth Error: " + where + " replied without a device code, a user code, an address and a time!";
        status = ExitProtocol;
        // Some members may have been filled before another was found missing, the device code
        // among them.
        WipeDeviceAuthorization(into);
    } else {
        taken = true;
    }
    WipeJsonMembers(members);
    return taken;
}

}  // namespace

bool RequestDeviceCode(const HttpsUrl& url, const ProxyState* proxy, const OAuthProvider& provider,
                       std::string* transcript, DeviceAuthorization& into, std::string& problem, int& status)
{
    FormField fields[] = {{"client_id", provider.ClientId, false},
                          {"scope", provider.Scope, false},
                          {"client_secret", provider.ClientSecret, true}};
    // The client secret stands last, so the count of 2 leaves it out.
    std::size_t count = provider.ClientSecret.empty() ? 2 : 3;
    std::string form;
    std::string shown;
    EncodeForm(fields, count, form, shown);
    HttpsReply reply{};
    PostForm(url, proxy, form, shown, transcript, reply);
    // The encoded form may hold the client secret; it is wiped as soon as the post is over,
    // whatever came of it.
    WipeString(form);
    bool taken = false;
    if (reply.Outcome != HttpsOutcome::Replied) {
        // Sets status as well as giving the line, through its last argument.
        problem = HttpsFailureLine(url, reply, status);
    } else {
        taken = ReadDeviceReply(url, reply, into, problem, status);
    }
    // The body of a good reply holds the device code in plain text.
    WipeString(reply.Body);
    return taken;
}

void WipeDeviceAuthorization(DeviceAuthorization& device)
{
    WipeString(device.DeviceCode);
}

std::string ShownFromProvider(std::string_view text)
{
    std::string shown(text.substr(0, ShownLimit));
    for (char& byte : shown) {
        unsigned char value = static_cast<unsigned char>(byte);
        byte = value < 0x20 || value > 0x7e ? '?' : byte;
    }
    return shown;
}

// Nine digits reach at most 999999999, which leaves ample room in a long long when a caller adds
// the current time.
bool ReadSeconds(std::string_view text, long long& seconds)
{
    return ReadDecimalDigits(text, 9, seconds);
}
