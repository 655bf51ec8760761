// The least any program must do: open velk.sis, read it to the end in
// 256-byte reads, and write a 3-byte velk.val.  Nothing is converted.

#include <fcntl.h>
#include <unistd.h>

int main() {
    const int input = open("velk.sis", O_RDONLY);
    if (input < 0) return 2;
    char buffer[256];
    for (;;) {
        const ssize_t got = read(input, buffer, sizeof buffer);
        if (got == 0) break;
        if (got < 0) return 5;
    }
    close(input);
    const int output = open("velk.val", O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (output < 0) return 2;
    if (write(output, "-1\n", 3) != 3) return 101;
    close(output);
    return 0;
}
