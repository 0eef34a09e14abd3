#include "lib/run.hpp"

int main() { return korvale_lib::run(); }
