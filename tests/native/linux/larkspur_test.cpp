// errorMessage: printf formatting onto standard error, nothing added.
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "larkspur.h"
#include "support.h"

// Compares the exact bytes errorMessage puts on standard error, then points descriptor 2 at a
// device that refuses writes to check that errno survives failed output.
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
    EXPECT_EQ(test::stderr_of([&] { out = test::stdout_of([] { errorMessage("only on standard error"); }); }),
              "only on standard error");
    EXPECT_EQ(out, "");
}

TEST(ErrorMessage, KeepsErrnoWhenStandardErrorFails)
{
    // The caller of a failed helper reads errno after the message.
    std::fflush(stderr);
    const int saved = dup(2);
    const int full = open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    // Writes to /dev/full fail with ENOSPC, so an errno clobbered by the output would no longer
    // read ENOENT.
    dup2(full, 2);
    errno = ENOENT;
    errorMessage("error %d opening %s", 2, "/dev/ttyS9");
    const int after = errno;
    // Cleared so that the ENOENT expected below cannot be left over from the first call.
    errno = 0;
    const int opened = serialOpenSimple("/nonexistent/ttyS9", 9600);
    const int open_error = errno;
    // Flushed while descriptor 2 still refers to /dev/full, so buffered text is not aimed at the
    // restored standard error.
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    close(full);
    EXPECT_EQ(after, ENOENT);
    EXPECT_EQ(opened, -1);
    EXPECT_EQ(open_error, ENOENT);
}
