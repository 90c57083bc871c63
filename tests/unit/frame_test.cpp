#include "frame.h"

#include <gtest/gtest.h>

namespace
{

TEST(Frame, RevisionNumberComesFromTheKeyword)
{
    EXPECT_EQ(revision_number("$Revision: 1.4 $"), "1.4");
    EXPECT_EQ(revision_number("$Revision: 1.2 $"), "1.2");
    EXPECT_EQ(revision_number("$Revision: 10.21$"), "10.21");
}

} // namespace
