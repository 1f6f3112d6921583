// Inside the engine: the kernels behind Crc32Update and the choice among
// them. Not part of the public interface; tests and benchmarks use it to
// reach every kernel on its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Crc32::kernels {

// Folds `count` bytes into the register, like Crc32Update with a count
// that is known to be positive.
using Kernel = std::uint32_t (*)(std::uint32_t reg, const unsigned char* bytes, std::size_t count);

// Best last: a kernel is chosen only when the CPU has every feature its
// tier needs.
enum class Tier {
    Portable,    // tables only; every CPU
    Pclmul128,   // PCLMULQDQ on 128-bit vectors
    Vpclmul256,  // VPCLMULQDQ with AVX2
    Vpclmul512,  // VPCLMULQDQ with AVX-512
};

struct KernelInfo {
    Tier tier;
    const char* name;
    Kernel kernel;
};

// Slicing by 16; any length, any CPU.
std::uint32_t Portable(std::uint32_t reg, const unsigned char* bytes, std::size_t count);

// The folding kernels, each built only where the compiler supports its
// instructions and safe to call only where the CPU has them.
std::uint32_t FoldPclmul128(std::uint32_t reg, const unsigned char* bytes, std::size_t count);
std::uint32_t FoldVpclmul256(std::uint32_t reg, const unsigned char* bytes, std::size_t count);
std::uint32_t FoldVpclmul512(std::uint32_t reg, const unsigned char* bytes, std::size_t count);

// Every kernel this build contains, portable first, whatever the CPU.
std::vector<KernelInfo> CompiledKernels();

// True when this CPU, and the operating system that saves its registers,
// can run the tier's instructions.
bool CpuCanRun(Tier tier);

// The best kernel of this build that the CPU can run, at `cap` or below;
// the portable kernel when no other qualifies.
KernelInfo BestKernel(Tier cap);

// The tier Crc32Update uses in this process: BestKernel of every tier,
// chosen on first use.
Tier ChosenTier();

// Crc32Update with `kernel` behind it in place of the process's choice:
// a count of zero or less reads nothing, short inputs take the portable
// kernel. Lets tests run the dispatched path at every tier in one process.
std::uint32_t UpdateWith(const KernelInfo& kernel, std::uint32_t reg, const void* bytes, std::int32_t count);

const char* TierName(Tier tier);

}  // namespace Crc32::kernels
