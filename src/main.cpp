#include "startup/startup.h"

int main(int argc, char** argv) { start_nurlo(argc, argv); }
