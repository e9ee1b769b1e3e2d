// Arithmetic expressions over named variables: compiled to a postfix opcode list, then
// evaluated on a stack of doubles.
//
// A compile runs four stages: a syntax pre-check of the raw text (a failure replaces the
// text by "erro"), a normalization (lower case; [ { ] } to parentheses; ln -> log,
// pi -> 3.14159, "," -> "."; ** -> ^; blanks removed), a tokenizer and a recursive-descent
// parser.  Compile errors never stop the run: they are reported in the status word
// ("ok", "error1" unbalanced parentheses, "error2" missing ")", "error3" ")(",
// "error4" operator or nothing where an operand belongs, "error5" tokens left over after
// the expression, "Variable not found: <token>", "empty expression").
//
// Grammar (lower to higher precedence): expression = term {(+|-) term};
// term = signed {(*|/) signed}; signed = [+|-] power (a leading "-" negates the power);
// power = function [^ function]; function = name (argument) | primary;
// primary = ( expression ) | variable | number.
//
// Opcodes: 1 constant, 2 negate, 3..7 + - * / ^, 8..28 the functions (sin cos tan asin acos
// atan sinh cosh tanh sind cosd tand log log10 nint anint aint exp sqrt abs floor), 28+k
// variable k.  sind, cosd and tand take their argument in degrees.
//
// An expr_state holds one compiled expression at a time (compiling while one is held stops
// the run; expr_release frees it); a compile can also be copied into a caller's expr_record.
// The routines that use the held expression take the expr_state as their LAST argument; the
// forms without it use the process default expr_default_state().
// Thread safety: one expr_state serves one thread at a time; expr_evaluate on a record
// touches no held state.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "util/array.hpp"

namespace kx {

inline constexpr r8 expr_error_value = static_cast<r8>(-7.0939867e-35f);

struct expr_record {
    std::string text;                ///< the expression after normalization
    std::vector<std::string> var_names;
    std::vector<i4> code;
    i4 ncode = 0;
    std::vector<r8> stack;           ///< evaluation work space
    std::vector<r8> constants;
    std::string expr_status = "ok";
};

/// The held expression.
struct expr_state {
    bool names_held = false;
    bool held = false;  ///< tokens (and, unless error1, opcodes and tables) are allocated
    std::vector<std::string> names;
    std::vector<std::string> tokens;
    std::size_t cur = 0;  ///< position of the current token; tokens.size() = past the end
    std::vector<i4> code;
    std::vector<r8> constants;
    std::vector<r8> stack;
    bool has_code = false;
    i4 lparen = 0, rparen = 0;
    std::string status = "ok";
};
/// The process default state.
expr_state& expr_default_state();

/// Full compile into the held state; text is rewritten (pre-check, normalization).
void expr_prepare(std::string& text, const std::vector<std::string>& names, std::string& status,
                  expr_record* record, expr_state& st);
/// expr_prepare, then expr_release: only the record (when given) keeps the compile.
void expr_compile(std::string& text, const std::vector<std::string>& names, expr_record* record, expr_state& st);
/// Sets the names and compiles the text as it stands (no pre-check, no normalization).
void expr_load(const std::string& text, const std::vector<std::string>& names, expr_state& st);
/// Compiles the text as it stands against the names already held, replacing the held
/// expression.
void expr_reload(const std::string& text, expr_state& st);
void expr_store_record(expr_record& record, const std::string& text, expr_state& st);
/// Frees the held expression; the status becomes "ok".
void expr_release(expr_state& st);
/// Status of the held compile.
const std::string& expr_status(expr_state& st);

/// Runs the record's opcodes for the variable values.  Stops when the record's compile
/// failed or values are fewer than the variables used.
r8 expr_evaluate(std::span<const r8> values, expr_record& record);
/// The same for the held expression.
r8 expr_evaluate_held(std::span<const r8> values, expr_state& st);
/// The held expression with guards: expr_error_value when an argument leaves its safe
/// range, an intermediate result exceeds 1e60 in magnitude, or nothing valid is held.
r8 expr_evaluate_guarded(std::span<const r8> values, expr_state& st);

// ---- the forms on the process default state
inline void expr_prepare(std::string& text, const std::vector<std::string>& names, std::string& status,
                         expr_record* record = nullptr) {
    expr_prepare(text, names, status, record, expr_default_state());
}
inline void expr_compile(std::string& text, const std::vector<std::string>& names, expr_record* record = nullptr) {
    expr_compile(text, names, record, expr_default_state());
}
inline void expr_load(const std::string& text, const std::vector<std::string>& names) {
    expr_load(text, names, expr_default_state());
}
inline void expr_reload(const std::string& text) { expr_reload(text, expr_default_state()); }
inline void expr_store_record(expr_record& record, const std::string& text) {
    expr_store_record(record, text, expr_default_state());
}
inline void expr_release() { expr_release(expr_default_state()); }
inline const std::string& expr_status() { return expr_status(expr_default_state()); }
inline r8 expr_evaluate_held(std::span<const r8> values) { return expr_evaluate_held(values, expr_default_state()); }
inline r8 expr_evaluate_guarded(std::span<const r8> values) {
    return expr_evaluate_guarded(values, expr_default_state());
}

}  // namespace kx
