// The run, whichever way the program was started: the same checks of the
// arguments and options (app/positional_form.h and app/sendmail_form.h
// read them into common/arguments.h and common/options.h first), then one
// message sent, or printed with --print.
#pragma once

#include <string>

#include "common/connection_state.h"
#include "common/options.h"
#include "config/configuration.h"

// Ends the run with ExitUsage when the sender, the recipient or the subject
// would break the protocol (a CR or LF byte, or a line over its limit), or
// the server argument is of no form that is taken; else puts the server,
// the envelope and the message's facts into state, opens the attachments or
// the prepared message, and finds the login's secret.
void CheckArguments(ConnectionState& state);

// What the configuration adds to the options where it is asked (the
// sendmail command line, a SERVER of "-"): the address of a From that is
// added or filled in (its "from", else sender), its From rule.
void TakeConfiguredRules(CommandOptions& options, const Configuration& config, const std::string& sender);

// Checks the arguments and sends the message. Ends the process.
[[noreturn]] void RunMessage();
