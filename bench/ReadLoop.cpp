// The floor of the whole-program benchmark: for every line of a manifest
// ("name=CRC", CR LF), open the named file and read it in 16 KiB blocks
// into one buffer, then close it. No checksum, no lookup, no report: what
// reading the files costs.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: read_loop MANIFEST\n");
        return 2;
    }
    std::ifstream manifest(argv[1], std::ios::binary);
    static char buffer[16384];
    unsigned long long total = 0;
    std::string line;
    while (std::getline(manifest, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const std::string name = line.substr(0, line.rfind('='));
        const int fd = ::open(name.c_str(), O_RDONLY);
        if (fd < 0) {
            std::fprintf(stderr, "cannot open %s\n", name.c_str());
            return 1;
        }
        ssize_t n;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
            total += static_cast<unsigned long long>(n);
        ::close(fd);
    }
    std::printf("%llu bytes\n", total);
    return 0;
}
