#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

#include "common/base64.h"
#include "smtp/auth.h"
#include "smtp/reply_reader.h"
#include "smtp/secret_echo.h"

namespace {

// A token made afresh for each run, of letters and digits.
std::string NewToken()
{
    const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    std::string token;
    for (int i = 0; i < 40; ++i) {
        token += letters[random() % (sizeof letters - 1)];
    }
    return token;
}

std::string Base64(const std::string& bytes)
{
    std::string out;
    AppendBase64(out, bytes);
    return out;
}

// A login by XOAUTH2 that has sent its response.
class SecretEcho : public testing::Test {
protected:
    void SetUp() override
    {
        state = std::make_unique<ConnectionState>();
        ResetConnectionState(*state);
        token.copy(state->Login.Secret, token.size());
        state->Login.SecretLength = token.size();
        KeepSentSecret(*state, response, response.size() - 2 - token.size());
    }
    std::string Shown(const std::string& line)
    {
        line.copy(state->Reply.LastLine, line.size());
        state->Reply.LastLineLength = line.size();
        return ShownReplyLine(state->Reply, state->Login);
    }
    std::string token = NewToken();
    std::string response = XOAuth2Response("me@example.com", token);
    std::unique_ptr<ConnectionState> state;
};

// The words of the response around the token, and the user, are the
// server's to say: only what touches the token goes.
TEST_F(SecretEcho, TheWordsAroundTheSecretStay)
{
    EXPECT_EQ(Shown("535 5.7.8 auth=Bearer failed for user=me@example.com"),
              "535 5.7.8 auth=Bearer failed for user=me@example.com");
    EXPECT_EQ(Shown("535 5.7.8 auth=Bearer " + token + " failed"), "535 5.7.8 auth=Bearer *** failed");
    EXPECT_EQ(Shown("535 " + std::string(response, 0, 20) + " refused"), "535 user=me@example.com? refused");
}

// A line longer than a message shows is cut once the echo is out of it: a
// cut inside the echo leaves no bytes of it.
TEST_F(SecretEcho, AnEchoCutAtTheEndOfTheMessageLeavesNothing)
{
    std::string encoded = Base64(token).substr(0, 40);
    for (std::size_t left = 1; left < Base64EchoMinimum; ++left) {
        std::string head = "535 " + std::string(ReplyShowLimit - 4 - left, 'x');
        std::string shown = Shown(head + encoded);
        EXPECT_EQ(shown, (head + "***").substr(0, ReplyShowLimit)) << left;
    }
}

}  // namespace
