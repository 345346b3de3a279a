// The tests' own main: each test process first moves into places of its
// own (support/test_places.h).
#include <gtest/gtest.h>

#include "support/test_places.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    vantrel::test::set_up_test_places();
    return RUN_ALL_TESTS();
}
