// Tests of the settings subsystem.
#include <gtest/gtest.h>
