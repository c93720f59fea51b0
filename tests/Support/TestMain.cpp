#include <gtest/gtest.h>

#include "Platform/MainContext.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    testing::GTEST_FLAG(death_test_style) = "threadsafe";
    Platform::markMainThread();
    return RUN_ALL_TESTS();
}
