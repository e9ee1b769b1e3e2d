// ZETQON: quality control of genotype files.
#include "qc/qc_steps.hpp"

int main(int argc, char** argv) { return kx::qc::qc_main(argc, argv); }
