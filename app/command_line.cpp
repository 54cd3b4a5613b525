#include "app/command_line.h"

#include <string>
#include <utility>
#include <vector>

#include "app/options.h"
#include "app/positional_form.h"
#include "app/sendmail_form.h"
#include "app/server_argument.h"
#include "common/arguments.h"
#include "common/options.h"
#include "platform/charset.h"
#include "platform/console.h"

namespace {

std::string Program;

bool IsSeparator(unsigned char byte)
{
    return byte >= 1 && byte <= 32;
}

std::size_t SkipSeparators(std::string_view line, std::size_t at)
{
    while (at < line.size() && IsSeparator(static_cast<unsigned char>(line[at]))) {
        ++at;
    }
    return at;
}

// Skips separators and any pairs of double quotes that open a word.
std::size_t SkipToWord(std::string_view line, std::size_t at)
{
    at = SkipSeparators(line, at);
    while (at + 1 < line.size() && line[at] == '"' && line[at + 1] == '"') {
        at = SkipSeparators(line, at + 2);
    }
    return at;
}

}  // namespace

std::vector<std::string> SplitCommandLine(std::string_view line)
{
    std::vector<std::string> words;
    std::size_t at = SkipToWord(line, 0);
    while (at < line.size()) {
        std::string word;
        while (at < line.size() && !IsSeparator(static_cast<unsigned char>(line[at]))) {
            if (line[at] != '"') {
                word += line[at++];
                continue;
            }
            std::size_t close = line.find('"', at + 1);
            if (close == std::string_view::npos) {
                close = line.size();
            }
            word.append(line.substr(at + 1, close - at - 1));
            at = close < line.size() ? close + 1 : close;
        }
        // Only a lone double quote at the very end gives no byte: an empty
        // argument cannot be given.
        if (!word.empty()) {
            words.push_back(std::move(word));
        }
        at = SkipToWord(line, at);
    }
    return words;
}

namespace {

// The submission form takes its words from the Unicode command line where
// the platform has one, in UTF-8: the same rules split it, since separators
// and quotes are ASCII and no byte of a UTF-8 character is. The form is told
// by the server argument of that line, which is ASCII in either form: the
// ANSI line could have other words, as characters that the code page lacks
// may turn into quotes or blanks there. The classic form keeps the ANSI
// line's words, byte for byte; the sendmail command line takes the Unicode
// ones.
void TakeUnicodeWords(std::vector<std::string>& words, bool sendmail)
{
    std::string line;
    if (!UnicodeCommandLine(line)) {
        return;
    }
    std::vector<std::string> unicode = SplitCommandLine(line);
    // The sendmail command line's words are addresses and a name for From:
    // text, whatever the server.
    if (sendmail) {
        words = std::move(unicode);
        UseUtf8Text();
        return;
    }
    // The server is the second word after the options (and the program name).
    std::vector<std::string_view> afterName(unicode.begin() + (unicode.empty() ? 0 : 1), unicode.end());
    CommandOptions options{};
    std::size_t taken = 0;
    std::string refusal;
    if (!ParseOptions(afterName, options, taken, refusal)) {
        return;  // the code-page words are refused the same way
    }
    std::size_t server = 1 + taken + 1;
    // --authorize names its server in its value: the login's user must be
    // the same bytes as the submission form's runs will give.
    bool authorize = options.HasAuthorize && HasSubmissionScheme(options.Authorize);
    if (authorize || (unicode.size() > server && HasSubmissionScheme(unicode[server]))) {
        words = std::move(unicode);
        UseUtf8Text();
    }
}

}  // namespace

void LoadArguments(int argc, char** argv)
{
    std::vector<std::string> words;
    std::string raw;
    if (RawCommandLine(raw)) {
        words = SplitCommandLine(raw);
        TakeUnicodeWords(words, StartsSendmail(words));
    } else {
        for (int i = 0; i < argc; ++i) {
            words.emplace_back(argv[i]);
        }
    }
    if (!words.empty()) {
        Program = words.front();
        words.erase(words.begin());
    }
    SetArguments(std::move(words));
}

const std::string& ProgramName()
{
    return Program;
}

void RunProgram()
{
    if (StartsSendmail({Program, Argument(1)})) {
        RunSendmailForm();
    }
    RunPositionalForm();
}
