// Tests of the field subsystem.
#include <gtest/gtest.h>
