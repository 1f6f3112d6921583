/*
 * Prints one fixed line to standard output, then returns 0.
 */
#include <stdio.h>

int main(void)
{
    puts("Hello from the example package.");
    return 0;
}
