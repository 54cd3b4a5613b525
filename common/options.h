// The options of the run: what the command line gives before the sender
// (app/options.h takes them off it), in one record for every part to read.
#pragma once

#include <string>
#include <vector>

// A header line of the user's, "Name: value", split at its first colon, the
// blanks around the value taken off; checked when it was taken.
struct HeaderOption {
    std::string Name;
    std::string Value;
};

struct CommandOptions {
    // The files to attach, as the command line names them, in the order given.
    std::vector<std::string> Attachments;
    // Each a comma list, as the recipient argument is, in the order given.
    std::vector<std::string> Cc;
    std::vector<std::string> Bcc;
    std::vector<std::string> ReplyTo;
    std::vector<HeaderOption> Headers;
    bool Verbose;
    bool Quiet;
    bool Help;
    bool Version;
    // The first option given that only the submission form takes, as it was
    // written ("--cc", "-H"); empty when there is none.
    std::string SubmissionOnly;
};

// The options of this run; none until the entry routine has set them. The
// texts stay where they are for the rest of the run.
const CommandOptions& Options();

void SetOptions(CommandOptions options);
