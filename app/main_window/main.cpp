/*
 * Hands the command line to RunProgram and returns its exit code.
 */
#include "app/main_window/program.h"

int main(int argc, char** argv) {
    return ov::app::RunProgram(argc, argv);
}
