#include "app/positional_form.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/authorize_form.h"
#include "app/message_run.h"
#include "app/options.h"
#include "app/usage.h"
#include "common/arguments.h"
#include "common/options.h"
#include "common/run_end.h"
#include "config/configuration.h"

void TakeOptions()
{
    std::vector<std::string_view> words;
    for (int n = 1; n <= ArgumentCount(); ++n) {
        words.push_back(Argument(n));
    }
    CommandOptions options;
    std::size_t taken = 0;
    std::string refusal;
    if (!ParseOptions(words, options, taken, refusal)) {
        FailRun(refusal, ExitUsage);
    }
    bool help = options.Help;
    bool version = options.Version;
    SetOptions(std::move(options));
    DropArguments(static_cast<int>(taken));
    if (help) {
        PrintHelp();
        EndRun(ExitOk);
    }
    if (version) {
        PrintVersion();
        EndRun(ExitOk);
    }
    if (Options().HasAuthorize) {
        RunAuthorizeForm();
    }
}

namespace {

// A SERVER of "-": the configuration's, and with it its sender, domain,
// aliases and From rule, so that the provider is named in one place.
void UseConfiguredServer()
{
    if (Argument(2) != "-") {
        return;
    }
    const Configuration& config = LoadConfiguration();
    if (!config.HasServer) {
        FailRun(config.Found ? "The configuration " + config.Path + " names no server!"
                             : std::string("No configuration names the server: see man quorlex!"),
                ExitConfig);
    }
    CommandOptions options = Options();
    TakeConfiguredRules(options, config, Argument(1));
    SetOptions(std::move(options));
    std::vector<std::string> words;
    for (int n = 1; n <= ArgumentCount(); ++n) {
        words.push_back(n == 2 ? config.Server : Argument(n));
    }
    SetArguments(std::move(words));
}

}  // namespace

void RunPositionalForm()
{
    TakeOptions();
    if (ArgumentCount() < 2) {
        PrintUsage();
        EndRun(ExitOk);
    }
    UseConfiguredServer();
    RunMessage();
}
