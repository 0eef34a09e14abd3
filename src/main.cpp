#include "lib/run.hpp"

int main(int argc, char** argv) { return korvale_lib::run(argc, argv); }
