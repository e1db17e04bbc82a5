#pragma once
// Permission checks that mean something when the tests run as root (as CI
// does): root ignores file and folder permissions, an ordinary user does not.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace vantle::test {

// Runs `body` in a child process as an ordinary user: as root, the child
// first hands `folder` and everything in it to the user "nobody" and becomes
// that user; otherwise it runs as it is. A failed expectation in the child
// makes the answer a failure (its messages are printed by the child).
::testing::AssertionResult run_unprivileged(const std::filesystem::path& folder,
                                            const std::function<void()>& body);

}  // namespace vantle::test
