/*
 * Hands the command line to run_program and exits with its result.
 */
#include "Program.h"

int main(int argc, char **argv)
{
    return Auditrelayd::run_program(argc, argv);
}
