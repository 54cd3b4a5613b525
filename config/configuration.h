// The configuration file: where the sendmail mode (and a "-" server) finds
// its server, sender and login, and where any login finds a command that
// gives its secret.
//
//   server = smtps://me%40example.com@smtp.example.com
//   from = me@example.com
//   password_command = pass show mail/example.com
//
// Lines of "key = value"; "#" begins a comment line; blank lines are
// passed over. The first file that exists of: $QUORLEX_CONFIG; on Linux
// $XDG_CONFIG_HOME/quorlex/config (default ~/.config/quorlex/config), then
// /etc/quorlex.conf; on Windows %APPDATA%\quorlex\config, then
// quorlex.conf beside the program.
#pragma once

#include <string>

enum class FromHeaderRule {
    Fill,     // a From whose address has no domain gets the configured one, its name kept
    Account,  // From is always the configured address
    Keep,     // From stays as it is
};

struct Configuration {
    bool Found;        // a file was read
    std::string Path;  // the file read, as messages name it
    // Each value as the file gives it, blanks around it taken off; Has*
    // says whether the key was there.
    bool HasServer;
    std::string Server;  // anything the SERVER argument takes
    bool HasFrom;
    std::string From;  // the envelope sender, and the address of a From added
    bool HasDomain;
    std::string Domain;  // appended to a recipient without one
    bool HasAliases;
    std::string Aliases;  // the path of a file in the format of /etc/aliases
    FromHeaderRule FromHeader;
    bool HasPasswordCommand;
    std::string PasswordCommand;  // run by /bin/sh -c (cmd /c on Windows)
    bool HasTokenCommand;
    std::string TokenCommand;
};

// The configuration, read at the first call and kept for the run. A file
// that holds a key that is unknown or a value that is malformed, that
// cannot be read, or that is not trusted (not owned by the user or by
// root, or writable by anyone else: it may name commands to run) ends the
// run with ExitConfig and one line that names the file (and the line).
// Where no file exists, Found is false and every Has* false.
const Configuration& LoadConfiguration();
