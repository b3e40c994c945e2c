/* The reference for the seal benchmark: the least a program can do with the same input, namely
 * start, read standard input to its end and exit. */
#include <unistd.h>

int main(void) {
    char buffer[4096];
    while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
    return 0;
}
