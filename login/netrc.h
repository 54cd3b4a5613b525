// The password of a login, looked up in the text of a netrc file, read the
// way curl reads one.
#pragma once

#include <string>
#include <string_view>

// Looks up the password for user at host in the text of a netrc file.
// True with password set when an entry fits: the first `machine HOST` entry
// whose `login` is USER, else a `default` entry whose login is USER (or that
// has no login). A `machine HOST` entry without a login token fits every user,
// as in curl: of the entries for HOST, the first one that names USER or names
// nobody gives the password, wherever a `default` stands. An entry fits only
// with a `password` token in it; one without is passed over. An entry runs
// from its machine or default token to the next one, so its tokens may come
// in any order. False, with password untouched, when none fits, or when a
// quoted token that is never closed comes before the entry that fits has
// ended (curl refuses such a file); a default is only taken at the end of the
// text. The text is read in one pass, without recursion; the only copy made
// is of one token at a time, in room of the text's size, wiped before the
// return.
//
// How the text is read:
// - Tokens are separated by blanks, tabs and line ends (CR, LF); the
//   closing quote of a quoted token ends it too, so `"a"b` is two tokens. The keywords
//   machine, default, login, password, account and macdef are compared without
//   regard to case; other words are passed over. machine, login, password and
//   account take the next token as their value, whatever it says.
// - A token that begins with a double quote runs to the next double quote,
//   blanks and line ends included; in it \" \\ \n \r \t stand for a quote, a
//   backslash, LF, CR and TAB, and a backslash before any other byte stands
//   for that byte.
// - A line whose first byte other than blanks and tabs is '#' is a comment, and
//   so is the rest of a line from a token that begins with '#' where a keyword
//   is awaited. A '#' in a value is part of it: `password pa#ss` and
//   `password #x` give pa#ss and #x.
// - macdef NAME defines a macro: the rest of its line and the lines after it
//   up to the next empty one (blanks and tabs alone count as empty) are
//   passed over. The entry it stands in goes on after it.
// - Host names compare without regard to case (ASCII), logins byte by byte.
bool FindNetrcPassword(std::string_view text, std::string_view host, std::string_view user, std::string& password);
