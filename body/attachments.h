// The files of -a/--attach: checked and opened before the connection is,
// and sent behind the text as parts of a multipart/mixed message, each read
// and encoded in base64 as it goes out.
#pragma once

#include "common/connection_state.h"

// Opens every file the options name and makes the boundary (state.Boundary)
// when there is one. A file that is missing, is no regular file or cannot
// be read ends the run: "Cannot read attachment FILE!", status 66. Nothing
// is opened but the files.
void OpenAttachments(ConnectionState& state);

// The body's lines, then, when there are attachments, each file as its own
// part and the closing delimiter. A file is read to the end its reads
// meet: one that grew goes whole, one that gives fewer bytes than its size
// says (/sys, /proc) goes as it reads. One that cannot be read to its end
// (a read fails, or it has shrunk: fewer bytes came than it had when it was
// opened, and its size is smaller now) ends the run before the end of the
// data, status 74: the connection is closed and the server delivers
// nothing.
void SendBodyAndAttachments(ConnectionState& state);
