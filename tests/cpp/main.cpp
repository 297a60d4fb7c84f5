// Runs every registered case and closes with "N passed, N failed".
#include <cstdio>
#include <exception>

#include "harness.hpp"

namespace velmora::testing {

std::vector<Case>& cases() {
    static std::vector<Case> c;
    return c;
}

namespace {
// This counts the failures of the case now running; main resets it before each case, and
// record_failure increments it.
int g_failures_in_case = 0;
}

// The failure is printed immediately, so a case's CHECK lines appear above its FAILED line.
void record_failure(const char* file, int line, const std::string& what) {
    ++g_failures_in_case;
    std::printf("  %s:%d: CHECK failed: %s\n", file, line, what.c_str());
}

}  // namespace velmora::testing

int main() {
    using namespace velmora::testing;
    int passed = 0, failed = 0;
    for (const auto& c : cases()) {
        g_failures_in_case = 0;
        try {
            c.body();
        } catch (const std::exception& e) {
            record_failure(__FILE__, __LINE__, std::string("exception: ") + e.what());
        }
        if (g_failures_in_case == 0) {
            ++passed;
        } else {
            ++failed;
            std::printf("FAILED %s\n", c.name);
        }
    }
    std::printf("core: %d passed, %d failed\n", passed, failed);
    // The exit status is 1 if any case failed and 0 otherwise.
    return failed == 0 ? 0 : 1;
}
