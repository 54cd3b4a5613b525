#include "app/command_line.h"
#include "platform/console.h"

int main(int argc, char** argv)
{
    IgnoreBrokenPipes();
    OpenMissingStandardHandles();
    LoadArguments(argc, argv);
    RunProgram();
}
