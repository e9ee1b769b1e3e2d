// KALDERIX: EBV, accuracies, trait groups and daily variances of a solved random-regression model.
#include "app/kalderix.hpp"

int main(int argc, char** argv) { return kx::app::kalderix_main(argc, argv); }
