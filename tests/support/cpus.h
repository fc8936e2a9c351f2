// System tests on both CPUs: a suite whose parameter is the CPU is
// instantiated once per CPU, as Native/<Suite>.<Test>/native and
// Arm/<Suite>.<Test>/arm. The host build (sanitizers) runs the Native cases,
// the release build the Arm ones (tests/CMakeLists.txt): the board image under
// an emulated core is slow in a debug build with sanitizers, and the
// sanitizers see only host code there anyway.
#pragma once

#include "run/boot.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace vboard {
inline void PrintTo(CpuKind kind, std::ostream *os) { *os << cpu_kind_name(kind); }
}  // namespace vboard

inline std::string cpu_test_name(const ::testing::TestParamInfo<vboard::CpuKind> &info) {
    return std::string(vboard::cpu_kind_name(info.param));
}

#define KUVO_ON_BOTH_CPUS(suite)                                                                                  \
    INSTANTIATE_TEST_SUITE_P(Native, suite, ::testing::Values(vboard::CpuKind::Native), cpu_test_name);         \
    INSTANTIATE_TEST_SUITE_P(Arm, suite, ::testing::Values(vboard::CpuKind::Arm), cpu_test_name)
