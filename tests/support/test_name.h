// A test case's description as a GoogleTest name: letters and digits, the rest '_'.
#pragma once

#include <cctype>
#include <string>

inline std::string test_name(std::string what) {
    for (char &ch : what) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    }
    return what;
}
