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
#include <string_view>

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
    bool HasProxy;
    std::string Proxy;  // anything --proxy takes
    bool HasPin;
    std::string Pin;  // anything --pin takes
    bool HasCert;
    std::string Cert;  // anything --cert takes
    bool HasKey;
    std::string Key;  // anything --key takes, the key of cert
    // An OAuth 2.0 provider's endpoints and scope, over the preset of the
    // server's host (oauth/providers.h), and the client registered there.
    bool HasOAuthTokenUrl;
    std::string OAuthTokenUrl;
    bool HasOAuthAuthorizeUrl;
    std::string OAuthAuthorizeUrl;
    bool HasOAuthDeviceUrl;
    std::string OAuthDeviceUrl;
    bool HasOAuthScope;
    std::string OAuthScope;
    bool HasOAuthClientId;
    std::string OAuthClientId;
    bool HasOAuthClientSecret;
    std::string OAuthClientSecret;  // a secret: wiped with the configuration's text, never shown
};

// The configuration, read at the first call and kept for the run. A file
// that holds a key that is unknown or a value that is malformed, that
// cannot be read, or that is not trusted (not owned by the user or by
// root, or writable by anyone else: it may name commands to run) ends the
// run with ExitConfig and one line that names the file (and the line).
// Where no file exists, Found is false and every Has* false.
const Configuration& LoadConfiguration();

// The parts of LoadConfiguration, each with the refusal it would print
// (the whole line: "Configuration error: FILE:LINE: WHAT!") in place of
// ending the run.

// Reads the text of a configuration file that messages call shownPath. A
// line is "key = value": the key is what stands before the first "=", the
// value the rest of the line (it may hold "=" and "#"), both without the
// blanks (spaces, tabs) around them. A line whose first byte other than
// blanks is "#" is a comment; a blank line is passed over; lines end in LF
// or CR LF; a UTF-8 byte order mark at the start is passed over. The keys,
// in lower case as here: server, from, domain, aliases, from_header (keep,
// fill or account; fill when it is not given), password_command,
// token_command, proxy, pin, cert, key, oauth_token_url,
// oauth_authorize_url, oauth_device_url, oauth_scope, oauth_client_id,
// oauth_client_secret. Refused, with the number of the first line at fault: a
// line without "=", an empty key, an unknown key, a key given twice, an
// empty value, a control byte (other than TAB) in the key or the value, a
// from_header other than the three; and a key without a cert (the line of
// the key). A message never shows a value; it shows
// the key and the path with every byte outside printable ASCII as "?". into
// is Found with Path set (as messages show it) when the text is taken.
bool ParseConfiguration(std::string_view text, std::string_view shownPath, Configuration& into,
                        std::string& refusal);

// Finds the configuration file, checks it and reads it (at most 64 KiB),
// as LoadConfiguration does each time it is called. True with into not
// Found where no file exists; false where the file QUORLEX_CONFIG names is
// missing, or the file found cannot be read, is no regular file, is too
// large, is not trusted or is refused by ParseConfiguration.
bool FindConfiguration(Configuration& into, std::string& refusal);
