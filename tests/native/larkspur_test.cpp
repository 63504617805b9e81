// errorMessage: printf formatting onto standard error, nothing added.
#include <string>

#include "larkspur.h"
#include "support.h"

TEST(ErrorMessage, FormatsOntoStandardErrorWithoutALineEnd)
{
    EXPECT_EQ(test::stderr_of([] { errorMessage("error %d opening %s: %s", 2, "/dev/ttyS9", "gone"); }),
              "error 2 opening /dev/ttyS9: gone");
    EXPECT_EQ(test::stderr_of([] {
                  errorMessage("first");
                  errorMessage("%s-%u-%x", "second", 7u, 0xA5u);
              }),
              "firstsecond-7-a5");
    std::string out;
    // The captures nest: the inner one takes standard output and the outer one standard error, so
    // a message sent to the wrong stream would land in out.
    EXPECT_EQ(test::stderr_of([&] { out = test::stdout_of([] { errorMessage("only on standard error"); }); }),
              "only on standard error");
    EXPECT_EQ(out, "");
}
