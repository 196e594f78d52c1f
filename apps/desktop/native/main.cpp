/*
 * Entry point: runs the program through corvane::run with the prepare_engine launch step.
 */
#include "corvane/launch.hpp"
#include "corvane/program.hpp"

namespace {
int bin_main(int argc, char** argv) { return corvane::run(argc, argv, corvane::launch::prepare_engine); }
}  // namespace

int main(int argc, char** argv) { return bin_main(argc, argv); }
