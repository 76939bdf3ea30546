#pragma once

#include "Kernels.h"

#include <gtest/gtest.h>

namespace zavo::test
{

/** A fixture whose tests run on the plain kernels, as processors without AVX2 run them. */
template <typename Base> class OnPlainKernels : public Base
{
protected:
    void SetUp() override
    {
        forcePlainKernels(true);
        Base::SetUp();
    }

    void TearDown() override
    {
        Base::TearDown();
        forcePlainKernels(false);
    }
};

} // namespace zavo::test
