// Headless runner. Grows into the full machine runner as the machine lands.
#include <cstdio>

int main() {
    std::puts("vantrel: the machine is not assembled yet; run scripts/test for the cores built so far.");
    return 0;
}
