// kivnet-sim: the KivNet controller simulator's command line.
#include "SimCli.h"

int main(int argc, char** argv) { return kivsim::SimMain(argc, argv); }
