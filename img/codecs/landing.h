#pragma once

// libjpeg and libpng report a fatal error by calling our handler, which
// must not return: it keeps the message and longjmps to a landing place set
// here. A step passed in calls the library and touches only trivially
// destructible locals, so jumping out of it skips no destructor.

#include "img/core/error.h"

#include <csetjmp>

namespace img {

// Runs `step` with `jump` as the landing place; false when the library
// jumped there instead of letting the step finish.
template <class Step>
bool landed(std::jmp_buf& jump, Step& step)
{
    if (setjmp(jump) != 0)
        return false;
    step();
    return true;
}

// As landed, with a jump turned into ImgError(failure()).
template <class Step, class Failure>
void runLanded(std::jmp_buf& jump, Step& step, const Failure& failure)
{
    if (!landed(jump, step))
        throw ImgError(failure());
}

} // namespace img
