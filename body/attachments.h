// The files of -a/--attach: checked and opened before the connection is,
// and sent behind the text as parts of a multipart/mixed message, each read
// and encoded in base64 as it goes out.
#pragma once

#include <string>
#include <string_view>

#include "common/connection_state.h"
#include "platform/input_file.h"

// A file sent as a base64 part: an attachment, or a file beside the HTML.
struct FilePart {
    std::string Path;       // as the command line names it
    std::string_view Noun;  // what the messages call it: "attachment", "inline file"
    InputFile File;
    std::string PartStart;  // the wire lines in front of the file's base64
};

// Opens the file at path; one that is missing, is no regular file or cannot
// be read ends the run: "Cannot read NOUN FILE!", status 66.
FilePart OpenFilePart(const std::string& path, std::string_view noun);

// The part's header lines, then the file's bytes in base64 as they are
// read (see SendBodyAndAttachments).
void SendFilePart(ConnectionState& state, FilePart& part);

// What the part takes on the wire: its header lines and its base64 lines.
unsigned long long FilePartWireBytes(const FilePart& part);

// The media type of a file by its name: the system's table, else
// application/octet-stream.
std::string MediaTypeOf(std::string_view fileName);


// Opens every file the options name and makes the boundary (state.Boundary)
// when there is one. A file that is missing, is no regular file or cannot
// be read ends the run: "Cannot read attachment FILE!", status 66. Nothing
// is opened but the files.
void OpenAttachments(ConnectionState& state);

// The body's lines (or the HTML's rendering, body/html_part.h), the HTML
// and its inline files where there is one, then, when there are
// attachments, each file as its own part and the closing delimiter. A file is read to the end its reads
// meet: one that grew goes whole, one that gives fewer bytes than its size
// says (/sys, /proc) goes as it reads. One that cannot be read to its end
// (a read fails, or it has shrunk: fewer bytes came than it had when it was
// opened, and its size is smaller now) ends the run before the end of the
// data, status 74: the connection is closed and the server delivers
// nothing.
void SendBodyAndAttachments(ConnectionState& state);
