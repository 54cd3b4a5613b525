// The sendmail command line, as the programs that hand a finished message
// to sendmail call it (cron, mail, git send-email, PHP's mail()):
//
//   quorlex --sendmail [FLAG ...] [RECIPIENT ...]
//   sendmail [FLAG ...] [RECIPIENT ...]   (started under a name whose base is sendmail)
//
// The message comes on standard input; the server, the sender and the
// login from the configuration (config/configuration.h). Nothing is
// printed on success; a failure is one line on standard error, and the
// status is the sysexits code, which cron and PHP read.
#pragma once

#include <string>
#include <vector>

// Whether words (the program name first) call the sendmail command line:
// the program's base name is sendmail (sendmail.exe, in any case, on
// Windows), or the first argument is --sendmail.
bool StartsSendmail(const std::vector<std::string>& words);

[[noreturn]] void RunSendmailForm();
