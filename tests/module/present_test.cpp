// Tests of the present subsystem.
#include <gtest/gtest.h>
