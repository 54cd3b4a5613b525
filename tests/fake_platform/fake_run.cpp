// Runs the program in a child process, so that its end is a real end, and
// brings back what it printed, sent and called.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "app/command_line.h"
#include "common/arguments.h"
#include "fake_control.h"

namespace {

// Forks for each run: the child installs the script and the words and runs the program, and the
// parent reads the results from a pipe and collects the exit status. FakeReport writes four
// fields, and RunFaked must read them in the same order. ReportPipe is set only in the child's
// copy of memory, so nothing carries over to the next run.
int ReportPipe = -1;

void WriteAll(int fd, const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote <= 0) {
            return;
        }
        done += static_cast<std::size_t>(wrote);
    }
}

// Each field as its length in 8 bytes, then its bytes.
void WriteField(int fd, const std::string& field)
{
    std::uint64_t length = field.size();
    WriteAll(fd, std::string(reinterpret_cast<const char*>(&length), sizeof length));
    WriteAll(fd, field);
}

bool ReadAll(int fd, char* into, std::size_t length)
{
    while (length > 0) {
        ssize_t got = read(fd, into, length);
        if (got <= 0) {
            return false;
        }
        into += got;
        length -= static_cast<std::size_t>(got);
    }
    return true;
}

std::string ReadField(int fd)
{
    std::uint64_t length = 0;
    if (!ReadAll(fd, reinterpret_cast<char*>(&length), sizeof length)) {
        return "<no report>";
    }
    std::string field(length, '\0');
    ReadAll(fd, field.data(), field.size());
    return field;
}

}  // namespace

[[noreturn]] void FakeReport(int status, const std::string& output)
{
    WriteField(ReportPipe, output);
    WriteField(ReportPipe, Record().Wire);
    WriteField(ReportPipe, Record().Calls);
    WriteField(ReportPipe, std::to_string(Record().LargestRead) + " " + std::to_string(Record().LargestSend));
    // Skips the exit handlers and the flush of stdio buffers copied from the parent by fork, which
    // could print its pending text twice.
    _exit(status);
}

FakeRun RunFaked(const std::vector<std::string>& words, const FakeScript& script)
{
    int fds[2];
    FakeRun run;
    if (pipe(fds) != 0) {
        return run;
    }
    pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        ReportPipe = fds[1];
        Script() = script;
        SetArguments(words);
        RunProgram();
    }
    // The read end reports the end of data only once no write end is open, so a child that dies
    // silently would otherwise leave the parent waiting.
    close(fds[1]);
    // Read before waitpid: a report larger than the pipe holds would block the child while the
    // parent waited.
    run.Output = ReadField(fds[0]);
    run.Wire = ReadField(fds[0]);
    run.Calls = ReadField(fds[0]);
    std::string sizes = ReadField(fds[0]);
    std::sscanf(sizes.c_str(), "%zu %zu", &run.LargestRead, &run.LargestSend);
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    // -1 marks a child ended by a signal; exit statuses are 0 to 255.
    run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}
