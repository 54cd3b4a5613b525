#include "smtp/secret_echo.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/base64.h"
#include "common/run_end.h"
#include "platform/wipe.h"

namespace {

// For each stretch of size bytes of line that stands in text touching
// [from, to) there, wherever it does: marks those of its bytes that stand
// on [from, to).
void MarkEchoes(std::string_view line, std::string_view text, std::size_t from, std::size_t to, std::size_t size,
                std::vector<bool>& marked)
{
    std::size_t start = from >= size - 1 ? from - (size - 1) : 0;
    std::size_t end = to + (size - 1) < text.size() ? to + (size - 1) : text.size();
    std::string_view around = text.substr(start, end - start);
    for (std::size_t at = 0; at + size <= line.size(); ++at) {
        std::string_view stretch = line.substr(at, size);
        for (std::size_t found = around.find(stretch); found != std::string_view::npos;
             found = around.find(stretch, found + 1)) {
            for (std::size_t i = 0; i < size; ++i) {
                std::size_t place = start + found + i;
                marked[at + i] = marked[at + i] || (place >= from && place < to);
            }
        }
    }
}

// Marks every place where secret stands whole in line.
void MarkWhole(std::string_view line, std::string_view secret, std::vector<bool>& marked)
{
    for (std::size_t at = line.find(secret); at != std::string_view::npos; at = line.find(secret, at + 1)) {
        std::fill(marked.begin() + at, marked.begin() + at + secret.size(), true);
    }
}

// The base64 of the secret after shift bytes (0 to 2), as it goes where it
// ends a text: of its characters, those the secret alone decides, the last
// one's zero bits after the secret's included.
void MarkSecretAlone(std::string_view line, std::string_view secret, std::size_t shift, std::vector<bool>& marked)
{
    std::string shifted(shift, '\0');
    shifted.reserve(shift + secret.size());
    shifted.append(secret);
    std::string encoded;
    AppendBase64(encoded, shifted);
    WipeString(shifted);
    std::size_t from = (4 * shift + 2) / 3;
    std::size_t to = (4 * (shift + secret.size()) + 2) / 3;
    if (from < to) {
        std::string_view decided = std::string_view(encoded).substr(from, to - from);
        MarkEchoes(line, decided, 0, decided.size(), Base64EchoMinimum, marked);
    }
    WipeString(encoded);
}

// line with "***" for each run of marked bytes.
std::string Masked(std::string_view line, const std::vector<bool>& marked)
{
    std::string shown;
    for (std::size_t at = 0; at < line.size(); ++at) {
        if (!marked[at]) {
            shown += line[at];
        } else if (at == 0 || !marked[at - 1]) {
            shown += "***";
        }
    }
    return shown;
}

}  // namespace

void KeepSentSecret(ConnectionState& state, std::string_view response, std::size_t secretAt)
{
    LoginState& login = state.Login;
    std::size_t kept = response.size() < sizeof login.Sent ? response.size() : sizeof login.Sent;
    std::memcpy(login.Sent, response.data(), kept);
    login.SentLength = kept;
    login.SentSecretAt = secretAt < kept ? secretAt : kept;
    std::size_t room = kept - login.SentSecretAt;
    login.SentSecretLength = login.SecretLength < room ? login.SecretLength : room;
    WipeAtEnd(login.Sent, sizeof login.Sent);
}

std::string WithoutSecretEcho(const LoginState& login, std::string_view line)
{
    if (login.SentSecretLength == 0) {
        return std::string(line);
    }
    std::string_view sent(login.Sent, login.SentLength);
    std::size_t from = login.SentSecretAt;
    std::size_t to = from + login.SentSecretLength;
    std::string_view secret = sent.substr(from, to - from);
    std::vector<bool> marked(line.size(), false);
    MarkWhole(line, secret, marked);
    MarkEchoes(line, sent, from, to, RawEchoMinimum, marked);
    // The bits of byte n go into the characters from 8n / 6 to (8n + 7) / 6.
    std::string encoded;
    AppendBase64(encoded, sent);
    MarkEchoes(line, encoded, 4 * from / 3, (4 * to + 2) / 3, Base64EchoMinimum, marked);
    WipeString(encoded);
    for (std::size_t shift = 0; shift < 3; ++shift) {
        MarkSecretAlone(line, secret, shift, marked);
    }
    return Masked(line, marked);
}
