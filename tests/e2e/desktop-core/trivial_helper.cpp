// A helper that does nothing: exits at once with the code given as its first
// argument (0 when none). Used by end-to-end tests and benchmarks.
#include <cstdlib>

int main(int argc, char** argv) { return argc > 1 ? std::atoi(argv[1]) : 0; }
