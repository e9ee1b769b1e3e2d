// Renumbering side files: lstova.fields, lstova.tables and renumbered pedigrees.
//
// One lstova_field per data line of the field file (record k = data-file column k),
// each with an id_table mapping a renumbered code ("ren") to its original ID ("orig",
// 40 characters) and a "sol" real.  Unknown parent groups of a pedigree are named
// "UPG@" followed by (code - largest animal code) with at least four digits.
// Files named in the side files are opened as given (never passed to a shell).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "params/params.hpp"
#include "util/db_hash.hpp"

namespace kx::params {

struct lstova_field {
    i4 variable_type = 0;  ///< t/T 3, r/R 1, m/M/c/C 2, p/P 4, w/W 5
    i4 origfield = 0;
    i4 group = 0;
    i4 column = 0;
    i4 random_type = 0;    ///< "*" 0, d 1, s 2, a 3, i 4
    i4 effect_type = 0;    ///< "cr" 1, "co" 2
    std::string file;      ///< renumbered pedigree; empty when none
    /// ren (int, index) -> orig (text) and sol (real); status 0 until a table block or a
    /// pedigree fills it.  Look-ups move its current-record mark, hence mutable.
    mutable db_hash id_table;
};

/// Reads field file, table file and pedigrees into fields (replacing what it held)
/// and checks them against the model.
void read_original_ids(std::vector<lstova_field>& fields, const parameter_data& pd,
                       std::string_view field_file = "lstova.fields",
                       std::string_view table_file = "lstova.tables");
/// Original ID of level of effect for trait: "reg" (found) for an unnested covariable,
/// "NA" (not found) for an absent effect or unknown code.  id is cut to id_len (and
/// kept without trailing blanks).  A column without a field, or a field without a
/// table, stops the run with a message.
void get_original_id(const std::vector<lstova_field>& fields, const parameter_data& pd, int effect,
                     int level, int trait, std::string& id, bool& found, std::size_t id_len = 64);
void get_original_id_by_field(const std::vector<lstova_field>& fields, int field, int code,
                              std::string& id, bool& found, std::size_t id_len = 64);

int count_field_file(std::string_view file);
void read_field_file(std::string_view file, std::vector<lstova_field>& fields, int listing_channel = 0);
void check_fields_vs_parfile(const std::vector<lstova_field>& fields, const parameter_data& pd);
void read_table_file(std::string_view file, std::vector<lstova_field>& fields, int id_len = 40);
void read_lstova_pedigree(std::vector<lstova_field>& fields);
void read_lstova_pedigree_len(std::vector<lstova_field>& fields, int id_len = 40);
int count_file_lines(std::string_view file);
[[noreturn]] void stop_with_message(std::string_view text);

}  // namespace kx::params
