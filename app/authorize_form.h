// quorlex --authorize SERVER-URL [--no-browser]: the first authorization
// of the login in SERVER-URL (smtp:// or smtps://, with a USER) at its
// OAuth provider, the tokens kept in the token store; no mail exchange.
#pragma once

// Checks the command line (no argument but the options), authorizes and
// stores the tokens. Ends the process.
[[noreturn]] void RunAuthorizeForm();
