// Matrix descriptors: one record per relationship matrix that the genomic set-up can make,
// read, save or check, and the print-out of the current options.
//
// The eleven descriptors are laid out in a fixed order (desc_T .. desc_G) and start from
// one table of initial values (descriptors.cpp); code that treats them alike walks
// matrix_descriptors::all.  The option reader changes their flags, file names and method
// numbers; the writers and readers of the matrix files take the file name, the header tag
// and the storage word from them.
//
// Texts are kept without trailing blanks; where a fixed width is written (the 10-character
// header tag of the binary matrix files) the writer pads them.
#pragma once

#include <array>
#include <cstddef>
#include <string>

#include "util/array.hpp"

namespace kx::grm {

struct matrix_descriptor {
    std::string file;         ///< file the matrix is read from or saved to (100 characters)
    std::string tag;          ///< header tag of the full binary files (10 characters)
    std::string orig;         ///< text file of the matrix with original IDs (100 characters)
    std::string storage;      ///< in-memory storage word: "densem", "apy_info", "spa22i", "r8"
    std::string description;  ///< title in the options print and in storage errors
    i4 which = 0;             ///< method number for making the matrix
    bool make = false;
    bool read = false;
    bool save = false;
    bool test = false;  ///< check the matrix (for an inverse: its product with the original)
};

/// The descriptors in their layout order.
enum class matrix_id : std::size_t { T, M_mat, spA22i, ApyGi, ApyG, GimA22i, GmA22, A22i, A22, Gi, G };
inline constexpr std::size_t matrix_count = 11;

/// The descriptor of id as it is at program start (make, read, save and test false).
matrix_descriptor initial_descriptor(matrix_id id);

struct matrix_descriptors {
    matrix_descriptor desc_T = initial_descriptor(matrix_id::T);
    matrix_descriptor desc_M_mat = initial_descriptor(matrix_id::M_mat);
    matrix_descriptor desc_spA22i = initial_descriptor(matrix_id::spA22i);
    matrix_descriptor desc_ApyGi = initial_descriptor(matrix_id::ApyGi);
    matrix_descriptor desc_ApyG = initial_descriptor(matrix_id::ApyG);
    matrix_descriptor desc_GimA22i = initial_descriptor(matrix_id::GimA22i);
    matrix_descriptor desc_GmA22 = initial_descriptor(matrix_id::GmA22);
    matrix_descriptor desc_A22i = initial_descriptor(matrix_id::A22i);
    matrix_descriptor desc_A22 = initial_descriptor(matrix_id::A22);
    matrix_descriptor desc_Gi = initial_descriptor(matrix_id::Gi);
    matrix_descriptor desc_G = initial_descriptor(matrix_id::G);

    /// The members in layout order (indexed by matrix_id).
    static constexpr std::array<matrix_descriptor matrix_descriptors::*, matrix_count> all{
        &matrix_descriptors::desc_T,     &matrix_descriptors::desc_M_mat,   &matrix_descriptors::desc_spA22i,
        &matrix_descriptors::desc_ApyGi, &matrix_descriptors::desc_ApyG,    &matrix_descriptors::desc_GimA22i,
        &matrix_descriptors::desc_GmA22, &matrix_descriptors::desc_A22i,    &matrix_descriptors::desc_A22,
        &matrix_descriptors::desc_Gi,    &matrix_descriptors::desc_G};

    matrix_descriptor& operator[](matrix_id id) { return this->*all[static_cast<std::size_t>(id)]; }
    const matrix_descriptor& operator[](matrix_id id) const { return this->*all[static_cast<std::size_t>(id)]; }
};

/// Four free-format lines: an empty line, the description, the column heads and the row
/// (mode Read, Make or None; the method number in one digit, blank for None; save and
/// test as T or F; file and storage word).
void print_matrix_descriptor(const matrix_descriptor& d);

}  // namespace kx::grm
