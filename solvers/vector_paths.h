// The processor paths that vector code is built for: the x86-64 baseline
// (SSE2), AVX2 and AVX-512.  The build defines one of
//   BALANCE_CPU_PATH_ALL      every path, and the resolver picks, once at
//                             start-up, the widest that the processor has;
//   BALANCE_CPU_PATH_GENERIC, BALANCE_CPU_PATH_AVX2, BALANCE_CPU_PATH_AVX512
//                             that one path alone, with no choice at run
//                             time, so that a test run exercises exactly it.
//
// BALANCE_<PATH>_VERSION(definition) gives the definition the attribute of
// its path, or drops it when the build leaves that path out.  Every routine
// defined through them must have one definition for each path.
#pragma once

enum class vector_path { generic, avx2, avx512 };

#if defined(BALANCE_CPU_PATH_ALL)
#define BALANCE_GENERIC_VERSION(...) [[gnu::target("default")]] __VA_ARGS__
#define BALANCE_AVX2_VERSION(...) [[gnu::target("avx2")]] __VA_ARGS__
#define BALANCE_AVX512_VERSION(...) [[gnu::target("avx512f")]] __VA_ARGS__
#elif defined(BALANCE_CPU_PATH_GENERIC)
#define BALANCE_GENERIC_VERSION(...) __VA_ARGS__
#define BALANCE_AVX2_VERSION(...)
#define BALANCE_AVX512_VERSION(...)
#elif defined(BALANCE_CPU_PATH_AVX2)
#define BALANCE_GENERIC_VERSION(...)
#define BALANCE_AVX2_VERSION(...) [[gnu::target("avx2")]] __VA_ARGS__
#define BALANCE_AVX512_VERSION(...)
#elif defined(BALANCE_CPU_PATH_AVX512)
#define BALANCE_GENERIC_VERSION(...)
#define BALANCE_AVX2_VERSION(...)
#define BALANCE_AVX512_VERSION(...) [[gnu::target("avx512f")]] __VA_ARGS__
#else
#error "the build defines which processor paths to build: BALANCE_CPU_PATH_ALL or one path"
#endif
