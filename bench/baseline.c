/* The floor for this benchmark: the same transcript, written with a single
 * write(2), by a C program hardened like the release build. The bytes are
 * the golden transcript's, which the build writes into transcript.h. */
#include <unistd.h>

#include "transcript.h"

int main(void)
{
    const ssize_t length = (ssize_t)sizeof transcript;
    return write(STDOUT_FILENO, transcript, sizeof transcript) == length ? 0 : 1;
}
