/* One Argon2id hash with the reference implementation's optimised code (opt.c,
   built with -march=native by scripts/bench-argon2.sh), timed in-process, on
   huge-page memory, for argon2_bench to compare against. Prints
   "<seconds> <tag hex>".
   Usage: argon2_ref PASSWORD SALT_HEX PASSES MEMORY_KIB LANES TAG_BYTES [THREADS] */
#include <argon2.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <sys/mman.h>
static int alloc_huge(uint8_t **m, size_t n) {
  void *p = mmap(NULL, n, PROT_READ|PROT_WRITE, MAP_PRIVATE|MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return ARGON2_MEMORY_ALLOCATION_ERROR;
  madvise(p, n, MADV_HUGEPAGE); *m = p; return ARGON2_OK;
}
static void free_huge(uint8_t *m, size_t n) { munmap(m, n); }
int main(int argc, char **argv) {
  if (argc < 7 || strlen(argv[2]) > 512) { fprintf(stderr, "usage: argon2_ref PASSWORD SALT_HEX PASSES MEMORY_KIB LANES TAG_BYTES [THREADS]\n"); return 2; }
  uint8_t salt[256]; size_t sl = strlen(argv[2]) / 2;
  for (size_t i = 0; i < sl; i++) sscanf(argv[2] + 2 * i, "%2hhx", &salt[i]);
  if (atoi(argv[6]) < 4 || atoi(argv[6]) > 1024) return 2;
  uint32_t t = atoi(argv[3]), m = atoi(argv[4]), p = atoi(argv[5]), tl = atoi(argv[6]);
  uint32_t threads = argc > 7 ? atoi(argv[7]) : 2;
  uint8_t out[1024];
  argon2_context c = {0};
  c.out = out; c.outlen = tl; c.pwd = (uint8_t *)argv[1]; c.pwdlen = strlen(argv[1]);
  c.salt = salt; c.saltlen = sl; c.t_cost = t; c.m_cost = m; c.lanes = p; c.threads = threads;
  c.version = ARGON2_VERSION_13; c.allocate_cbk = alloc_huge; c.free_cbk = free_huge;
  struct timespec a, b; clock_gettime(CLOCK_MONOTONIC, &a);
  int rc = argon2_ctx(&c, Argon2_id);
  clock_gettime(CLOCK_MONOTONIC, &b);
  if (rc) { fprintf(stderr, "%s\n", argon2_error_message(rc)); return 1; }
  printf("%.6f ", (b.tv_sec - a.tv_sec) + (b.tv_nsec - a.tv_nsec) / 1e9);
  for (uint32_t i = 0; i < tl; i++) printf("%02x", out[i]);
  printf("\n"); return 0;
}
