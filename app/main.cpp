#include "app/command_line.h"

int main(int argc, char** argv)
{
    LoadArguments(argc, argv);
    RunProgram();
}
