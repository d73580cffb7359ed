// Assertion helpers for the Microsoft-ABI test host, which has no test
// framework and no C++ library: each check prints its failure with the line
// and is counted; the host prints the totals at the end.
#pragma once

#include <cstdint>

#include "MsHostWin32.h"

namespace mscheck {

inline int g_checks = 0;
inline int g_failures = 0;

inline bool Check(bool ok, const char* what, int line) {
    ++g_checks;
    if (!ok) {
        ++g_failures;
        printf("mshost:%d: FAILED: %s\n", line, what);
        fflush(nullptr);
    }
    return ok;
}

// Texts of either width compared up to their ends; two nulls are the same.
template <class Char>
inline bool SameText(const Char* a, const Char* b) {
    if (a == nullptr || b == nullptr) {
        return a == b;
    }
    while (*a != 0 && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

// Copies a NUL-terminated text into a fixed buffer, cut to fit; null gives "".
template <class C, int N>
void CopyText(C (&to)[N], const C* from) {
    int i = 0;
    for (; from != nullptr && from[i] != 0 && i < N - 1; ++i) {
        to[i] = from[i];
    }
    to[i] = 0;
}

}  // namespace mscheck

#define CHECK(condition) ::mscheck::Check((condition), #condition, __LINE__)
