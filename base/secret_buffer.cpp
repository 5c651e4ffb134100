/*
 * Backs SecretBuffer with page-sized anonymous mappings that are excluded from core dumps and
 * locked where the limit allows, and sends every release through one path that wipes before
 * unmapping. reserve is the only place memory is obtained: it copies the live bytes into a fresh
 * block and then releases the old one, so growth never leaves an unwiped copy behind. Moves hand
 * over the pointer and leave the source empty, and move-assign first releases the target's own
 * block. clearVectorRegisters is separate: it zeroes the SIMD registers, and on x86-64 it picks
 * its instructions at run time.
 */
#include "base/secret_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "base/bytes.h"

namespace krv99 {
namespace {

// Loaded with acquire in releasePages, pairing with the release store in setReleaseObserver; null
// means no observer is called.
std::atomic<SecretBuffer::ReleaseObserver> releaseObserver{nullptr};

std::size_t pageSize() {
  // Asked once, on the first call; the initialisation of a function-local static is thread-safe in
  // C++.
  static const std::size_t size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return size;
}

// Whole pages from mmap, so locking and the dump exclusion cover only secret
// bytes and never a neighbour's.
std::uint8_t* allocatePages(std::size_t capacity) {
  // Anonymous pages arrive zero-filled, which resize relies on; a failed mapping is reported as
  // std::bad_alloc, as a failed new would be.
  void* p = mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  (void)madvise(p, capacity, MADV_DONTDUMP);
  (void)mlock(p, capacity);  // best effort: the memlock limit may be small
  return static_cast<std::uint8_t*>(p);
}

// The order matters: wipe while the pages are still mapped, let the observer read the zeros, then
// unlock and unmap. A null block (empty or moved-from buffer) returns at once.
void releasePages(std::uint8_t* p, std::size_t capacity) noexcept {
  if (p == nullptr) return;
  secureWipe(p, capacity);
  if (auto observer = releaseObserver.load(std::memory_order_acquire)) observer(p, capacity);
  (void)munlock(p, capacity);
  (void)munmap(p, capacity);
}

#if defined(__x86_64__)
// Clobber lists telling the compiler these registers are overwritten, so it keeps no live value in
// them across the asm.
#define KRV99_XMM_LOW "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", \
                      "xmm11", "xmm12", "xmm13", "xmm14", "xmm15"
#define KRV99_XMM_HIGH "xmm16", "xmm17", "xmm18", "xmm19", "xmm20", "xmm21", "xmm22", "xmm23", "xmm24", "xmm25", \
                       "xmm26", "xmm27", "xmm28", "xmm29", "xmm30", "xmm31"

// vzeroall zeroes the full width of the sixteen lower vector registers in one instruction.
[[gnu::target("avx")]] void clearAvxRegisters() noexcept { asm volatile("vzeroall" ::: KRV99_XMM_LOW); }

// Registers 16-31 exist only with AVX-512, and vzeroall leaves them alone, so each is zeroed by an
// EVEX xor of itself.
[[gnu::target("avx512f")]] void clearAvx512HighRegisters() noexcept {
  asm volatile(
      "vpxord %%zmm16, %%zmm16, %%zmm16\n vpxord %%zmm17, %%zmm17, %%zmm17\n"
      "vpxord %%zmm18, %%zmm18, %%zmm18\n vpxord %%zmm19, %%zmm19, %%zmm19\n"
      "vpxord %%zmm20, %%zmm20, %%zmm20\n vpxord %%zmm21, %%zmm21, %%zmm21\n"
      "vpxord %%zmm22, %%zmm22, %%zmm22\n vpxord %%zmm23, %%zmm23, %%zmm23\n"
      "vpxord %%zmm24, %%zmm24, %%zmm24\n vpxord %%zmm25, %%zmm25, %%zmm25\n"
      "vpxord %%zmm26, %%zmm26, %%zmm26\n vpxord %%zmm27, %%zmm27, %%zmm27\n"
      "vpxord %%zmm28, %%zmm28, %%zmm28\n vpxord %%zmm29, %%zmm29, %%zmm29\n"
      "vpxord %%zmm30, %%zmm30, %%zmm30\n vpxord %%zmm31, %%zmm31, %%zmm31" ::: KRV99_XMM_HIGH);
}

// Without AVX, pxor zeroes xmm0-xmm15, the whole vector register file of an SSE-only x86-64
// processor.
void clearSseRegisters() noexcept {
  asm volatile(
      "pxor %%xmm0, %%xmm0\n pxor %%xmm1, %%xmm1\n pxor %%xmm2, %%xmm2\n pxor %%xmm3, %%xmm3\n"
      "pxor %%xmm4, %%xmm4\n pxor %%xmm5, %%xmm5\n pxor %%xmm6, %%xmm6\n pxor %%xmm7, %%xmm7\n"
      "pxor %%xmm8, %%xmm8\n pxor %%xmm9, %%xmm9\n pxor %%xmm10, %%xmm10\n pxor %%xmm11, %%xmm11\n"
      "pxor %%xmm12, %%xmm12\n pxor %%xmm13, %%xmm13\n pxor %%xmm14, %%xmm14\n pxor %%xmm15, %%xmm15" ::
          : KRV99_XMM_LOW);
}

#endif

}  // namespace

#if defined(__x86_64__)
void clearVectorRegisters() noexcept {
  // Checked at run time, so one binary uses the widest instruction set the processor runs; the
  // AVX-512 high registers are cleared in addition to the lower sixteen.
  if (__builtin_cpu_supports("avx512f")) clearAvx512HighRegisters();
  if (__builtin_cpu_supports("avx")) {
    clearAvxRegisters();
  } else {
    clearSseRegisters();
  }
}
#undef KRV99_XMM_LOW
#undef KRV99_XMM_HIGH
#elif defined(__aarch64__)
// v0-v31, the Advanced SIMD (NEON) registers every arm64 processor has.
// Writing a V register zeroes the rest of its SVE Z register too, where the
// processor has SVE. The lower halves of v8-v15 are callee-saved: the
// compiler puts the caller's own values back there on return (and the upper
// halves stay zero), which is all a function may do with them.
void clearVectorRegisters() noexcept {
  asm volatile(
      "movi v0.16b, #0\n movi v1.16b, #0\n movi v2.16b, #0\n movi v3.16b, #0\n"
      "movi v4.16b, #0\n movi v5.16b, #0\n movi v6.16b, #0\n movi v7.16b, #0\n"
      "movi v8.16b, #0\n movi v9.16b, #0\n movi v10.16b, #0\n movi v11.16b, #0\n"
      "movi v12.16b, #0\n movi v13.16b, #0\n movi v14.16b, #0\n movi v15.16b, #0\n"
      "movi v16.16b, #0\n movi v17.16b, #0\n movi v18.16b, #0\n movi v19.16b, #0\n"
      "movi v20.16b, #0\n movi v21.16b, #0\n movi v22.16b, #0\n movi v23.16b, #0\n"
      "movi v24.16b, #0\n movi v25.16b, #0\n movi v26.16b, #0\n movi v27.16b, #0\n"
      "movi v28.16b, #0\n movi v29.16b, #0\n movi v30.16b, #0\n movi v31.16b, #0" ::
          : "v0", "v1", "v2", "v3", "v4", "v5", "v6", "v7", "v8", "v9", "v10", "v11", "v12", "v13", "v14", "v15",
            "v16", "v17", "v18", "v19", "v20", "v21", "v22", "v23", "v24", "v25", "v26", "v27", "v28", "v29", "v30",
            "v31");
}
#else
// Other processors: no clearing. Their vector registers may keep secret bytes
// until overwritten, and a lazily bound call may save them to the stack.
void clearVectorRegisters() noexcept {}
#endif

void SecretBuffer::setReleaseObserver(ReleaseObserver observer) noexcept {
  releaseObserver.store(observer, std::memory_order_release);
}

SecretBuffer::SecretBuffer(std::size_t size) { resize(size); }

SecretBuffer::SecretBuffer(std::string_view text) { append(text); }

// Takes over the block; the source keeps a null pointer and zero sizes, so its destructor releases
// nothing.
SecretBuffer::SecretBuffer(SecretBuffer&& other) noexcept
    : data_(other.data_), size_(other.size_), capacity_(other.capacity_) {
  other.data_ = nullptr;
  other.size_ = other.capacity_ = 0;
}

SecretBuffer& SecretBuffer::operator=(SecretBuffer&& other) noexcept {
  // Without this guard, a self-move would release the very block it then tries to keep.
  if (this != &other) {
    wipe();
    data_ = other.data_;
    size_ = other.size_;
    capacity_ = other.capacity_;
    other.data_ = nullptr;
    other.size_ = other.capacity_ = 0;
  }
  return *this;
}

SecretBuffer::~SecretBuffer() { wipe(); }

void SecretBuffer::wipe() noexcept {
  releasePages(data_, capacity_);
  data_ = nullptr;
  size_ = capacity_ = 0;
}

// The new block is mapped before the old one is released, so a failed allocation leaves the buffer
// and its bytes unchanged.
void SecretBuffer::reserve(std::size_t capacity) {
  if (capacity <= capacity_) return;
  const std::size_t page = pageSize();
  // Growth at least doubles the capacity, so a run of push_back calls remaps only a logarithmic
  // number of times.
  const std::size_t wanted = std::max(capacity, capacity_ * 2);
  // Rounds up to whole pages. With 4096-byte pages, reserving 5 in an empty buffer maps 4096;
  // needing 4097 afterwards maps max(4097, 8192) = 8192.
  const std::size_t rounded = (wanted + page - 1) / page * page;
  std::uint8_t* fresh = allocatePages(rounded);
  if (size_ != 0) std::memcpy(fresh, data_, size_);
  releasePages(data_, capacity_);
  data_ = fresh;
  capacity_ = rounded;
}

void SecretBuffer::append(std::string_view text) {
  append(asBytes(text));
}

void SecretBuffer::append(std::span<const std::uint8_t> bytes) {
  // Empty input returns before reserve, so appending nothing to an empty buffer maps no page.
  if (bytes.empty()) return;
  reserve(size_ + bytes.size());
  std::memcpy(data_ + size_, bytes.data(), bytes.size());
  size_ += bytes.size();
}

void SecretBuffer::push_back(char c) {
  reserve(size_ + 1);
  data_[size_++] = static_cast<std::uint8_t>(c);
}

void SecretBuffer::pop_back() noexcept {
  if (size_ == 0) return;
  --size_;
  secureWipe(data_ + size_, 1);
}

void SecretBuffer::resize(std::size_t size) {
  if (size < size_) {
    // Shrinking keeps the pages but zeroes the cut tail, so spare capacity never holds old secret
    // bytes.
    secureWipe(data_ + size, size_ - size);
  } else if (size > size_) {
    // Growing from 3 to 10 bytes reserves 10, then zeroes bytes 3 through 9.
    reserve(size);
    std::memset(data_ + size_, 0, size - size_);  // fresh pages are zero; reused tail was wiped
  }
  size_ = size;
}

SecretBuffer SecretBuffer::clone() const {
  // The copy gets its own block sized to the page-rounded length of the source, never shared
  // pages; an empty source yields an empty copy with no block.
  SecretBuffer copy;
  copy.append(bytes());
  return copy;
}

}  // namespace krv99
