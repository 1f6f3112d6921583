// The floor of the whole-program benchmark: for every line of a manifest
// ("name=CRC", CR LF), open the named file and read it in 16 KiB blocks
// into one buffer, then close it. No checksum, no lookup, no report: what
// reading the files costs.
//
// Two options add back, one at a time, what lindqvar does besides reading,
// to see what each costs on a data set:
//   --crc     fold every block into the CRC (the dispatched Crc32Update)
//   --checks  the system calls lindqvar makes around the read: the
//             existence test (stat) and the exclusive lock (flock)
#include "checksum/Crc32.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

int main(int argc, char** argv)
{
    bool crc = false;
    bool checks = false;
    int arg = 1;
    for (; arg < argc && argv[arg][0] == '-'; ++arg) {
        if (std::strcmp(argv[arg], "--crc") == 0)
            crc = true;
        else if (std::strcmp(argv[arg], "--checks") == 0)
            checks = true;
        else
            break;
    }
    if (arg != argc - 1) {
        std::fprintf(stderr, "usage: read_loop [--crc] [--checks] MANIFEST\n");
        return 2;
    }
    std::ifstream manifest(argv[arg], std::ios::binary);
    alignas(64) static unsigned char buffer[16384];
    unsigned long long total = 0;
    std::uint32_t reg = 0;
    std::string line;
    while (std::getline(manifest, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const std::string name = line.substr(0, line.rfind('='));
        struct stat st {};
        if (checks && ::stat(name.c_str(), &st) != 0) {
            std::fprintf(stderr, "cannot find %s\n", name.c_str());
            return 1;
        }
        const int fd = ::open(name.c_str(), O_RDONLY);
        if (fd < 0) {
            std::fprintf(stderr, "cannot open %s\n", name.c_str());
            return 1;
        }
        if (checks && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            std::fprintf(stderr, "cannot lock %s\n", name.c_str());
            return 1;
        }
        ssize_t n;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
            total += static_cast<unsigned long long>(n);
            if (crc)
                reg = Crc32::Crc32Update(reg, buffer, static_cast<std::int32_t>(n));
        }
        ::close(fd);
    }
    std::printf("%llu bytes, register %08X\n", total, static_cast<unsigned>(reg));
    return 0;
}
