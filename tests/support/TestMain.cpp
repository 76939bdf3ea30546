#include "TestSupport.h"

int main(int argc, char** argv)
{
    return zavo::test::runAllTests(argc, argv);
}
