// Tests of the colour subsystem.
#include <gtest/gtest.h>
