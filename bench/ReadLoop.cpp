// The floor of the whole-program benchmarks: for every line of a manifest
// ("name=CRC", CR LF), open the named file and read it in 16 KiB blocks
// into one buffer, then close it. No checksum, no lookup, no report: what
// reading the files costs.
//
// Options add back, one at a time, what lindqvar and crcdat do besides
// reading, to see what each costs on a data set:
//   --crc        fold every block into the CRC (the dispatched Crc32Update)
//   --checks     the system calls lindqvar makes around the read: the
//                existence test (stat) and the exclusive lock (flock)
//   --threads N  read on N threads, each taking the next file in turn, as
//                crcdat's workers do
//   --block B    read in blocks of B bytes
#include "checksum/Crc32.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Plan {
    bool crc = false;
    bool checks = false;
    std::size_t block = 16384;
};

// Reads one file whole; false when it cannot be found or opened.
bool ReadFile(const std::string& name, const Plan& plan, unsigned char* buffer, unsigned long long& total,
              std::uint32_t& reg)
{
    struct stat st {};
    if (plan.checks && ::stat(name.c_str(), &st) != 0) {
        std::fprintf(stderr, "cannot find %s\n", name.c_str());
        return false;
    }
    const int fd = ::open(name.c_str(), O_RDONLY);
    if (fd < 0) {
        std::fprintf(stderr, "cannot open %s\n", name.c_str());
        return false;
    }
    if (plan.checks && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        std::fprintf(stderr, "cannot lock %s\n", name.c_str());
        return false;
    }
    ssize_t n;
    while ((n = ::read(fd, buffer, plan.block)) > 0) {
        total += static_cast<unsigned long long>(n);
        if (plan.crc)
            reg = Crc32::Crc32Update(reg, buffer, static_cast<std::int32_t>(n));
    }
    ::close(fd);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    Plan plan;
    unsigned threads = 1;
    int arg = 1;
    for (; arg < argc && argv[arg][0] == '-'; ++arg) {
        if (std::strcmp(argv[arg], "--crc") == 0)
            plan.crc = true;
        else if (std::strcmp(argv[arg], "--checks") == 0)
            plan.checks = true;
        else if (std::strcmp(argv[arg], "--threads") == 0 && arg + 1 < argc)
            threads = static_cast<unsigned>(std::strtoul(argv[++arg], nullptr, 10));
        else if (std::strcmp(argv[arg], "--block") == 0 && arg + 1 < argc)
            plan.block = std::strtoul(argv[++arg], nullptr, 10);
        else
            break;
    }
    if (arg != argc - 1 || threads == 0 || plan.block == 0) {
        std::fprintf(stderr, "usage: read_loop [--crc] [--checks] [--threads N] [--block BYTES] MANIFEST\n");
        return 2;
    }
    std::ifstream manifest(argv[arg], std::ios::binary);
    std::vector<std::string> names;
    std::string line;
    while (std::getline(manifest, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        names.push_back(line.substr(0, line.rfind('=')));
    }

    std::atomic<std::size_t> next{0};
    std::atomic<unsigned long long> total{0};
    std::atomic<std::uint32_t> registers{0};
    std::atomic<bool> failed{false};
    const auto worker = [&] {
        struct Free {
            void operator()(unsigned char* p) const { ::operator delete[](p, std::align_val_t{64}); }
        };
        const std::unique_ptr<unsigned char[], Free> buffer(
            static_cast<unsigned char*>(::operator new[](plan.block, std::align_val_t{64})));
        unsigned long long bytes = 0;
        std::uint32_t reg = 0;
        for (std::size_t i; (i = next.fetch_add(1)) < names.size();) {
            if (!ReadFile(names[i], plan, buffer.get(), bytes, reg))
                failed = true;
        }
        total += bytes;
        registers ^= reg;
    };
    std::vector<std::thread> workers;
    for (unsigned t = 1; t < threads; ++t)
        workers.emplace_back(worker);
    worker();
    for (std::thread& t : workers)
        t.join();
    if (failed)
        return 1;
    std::printf("%llu bytes, registers %08X\n", total.load(), static_cast<unsigned>(registers.load()));
    return 0;
}
