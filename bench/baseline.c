/* The floor for this benchmark: the same transcript, written with a single
 * write(2), by a C program hardened like the release build. */
#include <unistd.h>

static const char transcript[] =
    "Created an employee named Zefra\n\n"
    "Created an employee named Dovanik\n\n"
    "The destructor for Dovanik has run....\n\n\n"
    "The destructor for Zefra has run....\n\n\n"
    "Exception was caught: Another error by Yov!\n\n"
    "Notice how the objects are destroyed in the reverse order they were created! \n\n\n";

int main(void)
{
    const ssize_t length = (ssize_t)(sizeof transcript - 1);
    return write(STDOUT_FILENO, transcript, sizeof transcript - 1) == length ? 0 : 1;
}
