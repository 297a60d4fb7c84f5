// A minimal test harness for the C++ parts that Python cannot reach: TEST registers a case, CHECK records a
// failure with its location and goes on.
#pragma once

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace velmora::testing {

// A registered case holds its name for the report and the body that main runs.
struct Case {
    const char* name;
    std::function<void()> body;
};

// cases() returns a function-local static, so Register objects constructed during static
// initialisation in any file find the list already built, whatever the order in which files are
// initialised.
std::vector<Case>& cases();
void record_failure(const char* file, int line, const std::string& what);

// A Register at namespace scope appends its case before main starts, so cases run in registration
// order.
struct Register {
    Register(const char* name, std::function<void()> body) { cases().push_back({name, std::move(body)}); }
};

// NaN never equals itself, so two NaNs count as the same here; every other pair needs exact
// equality with no tolerance, which makes same_double(0.1 + 0.2, 0.3) false.
inline bool same_double(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

}  // namespace velmora::testing

// The two levels let an argument such as a macro expand before ## pastes it.
#define VT_CAT2(a, b) a##b
#define VT_CAT(a, b) VT_CAT2(a, b)
// TEST declares the function, registers it through a static Register, and then re-declares it so
// that the braces after the macro become its body. Each name must be unique within its file.
#define TEST(name)                                                                                   \
    static void VT_CAT(test_, name)();                                                               \
    static ::velmora::testing::Register VT_CAT(reg_, name)(#name, &VT_CAT(test_, name));             \
    static void VT_CAT(test_, name)()
// do/while(0) makes the macro a single statement, so it behaves correctly after an unbraced
// if/else.
#define CHECK(cond)                                                                                  \
    do {                                                                                             \
        if (!(cond)) ::velmora::testing::record_failure(__FILE__, __LINE__, #cond);                  \
    } while (0)
// Only the source text of a and b is reported, not their values, and each side is evaluated once
// when the check passes.
#define CHECK_EQ(a, b)                                                                               \
    do {                                                                                             \
        if (!((a) == (b)))                                                                           \
            ::velmora::testing::record_failure(__FILE__, __LINE__, std::string(#a " == " #b));       \
    } while (0)
