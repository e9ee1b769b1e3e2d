// Help texts of the family's solvers and the parameter-file template.
//
// show_help_main (the mixed-model solver) and show_help_gibbs (the Gibbs sampler)
// answer the first of "--help", "--help-genomic" and "--show-template" among the
// command arguments (each taken as 128 characters, compared exactly) with a text on
// standard output and an orderly stop (status 0); without any they return.
#pragma once

#include <string>

namespace kx::params {

void show_help_main();
void show_help_gibbs();
/// Prints the genomic options help and stops (status 0).  Its sections are the ones the
/// genomic module entered with its option names (command_args().genomic_help).
[[noreturn]] void show_help_genomic();
/// show_help_genomic() when an argument equals "--help"; returns otherwise.
void check_genomic_help();
/// The skeleton parameter file as written by "--show-template" (without the final line end).
std::string parameter_template();

}  // namespace kx::params
