// ZETQON run in-process for the tests of tests/qc: the exit status of qc_main and what the
// run wrote on standard output.
#pragma once

#include <string>
#include <vector>

#include "common/kx_test.hpp"
#include "qc/qc_steps.hpp"

namespace kx::test {

struct ZetqonRun {
    int status = -1;
    std::string out;
};

/// qc_main on "zetqon" and args.
inline ZetqonRun run_zetqon(std::vector<std::string> args) {
    args.insert(args.begin(), "zetqon");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ZetqonRun r;
    r.out = captured([&] { r.status = qc::qc_main(static_cast<int>(args.size()), argv.data()); });
    return r;
}

}  // namespace kx::test
