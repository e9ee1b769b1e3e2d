// The reduced pedigree of the genotyped animals: the genotyped animals and all their
// ancestors cut out of the module pedigree and renumbered 1..n so that every known parent
// has a smaller code than its progeny (the order the inbreeding and the Colleau products
// walk in).
//
//   n       animals kept
//   ped     n x 4, row k = new code k: (k, new code of the sire, new code of the dam, 0);
//           0 is an unknown parent
//   oldid   1..n, the module pedigree code of each new code
//   genid   1..ngen, the new code of the j-th genotyped animal (genotype-file order)
//   f       0..n, inbreeding by new code (f(0) = 0 for an unknown parent)
//   d_self  1..n, Mendelian-sampling variance of each animal when it is given instead of
//           derived from the parents' inbreeding (self-breeding); NaN until given
#pragma once

#include "util/array.hpp"

namespace kx::grm {

struct redped {
    i4 n = 0;
    Mat<i4> ped;
    Vec<i4> oldid;
    Vec<i4> genid;
    Vec<r8> f;
    Vec<r8> d_self;
};

}  // namespace kx::grm
