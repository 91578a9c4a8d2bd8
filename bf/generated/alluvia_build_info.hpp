// Generated at build time by cmake/build_info.cmake; do not edit.
#pragma once
#define ALLUVIA_VERSION "0.1.0"
#define ALLUVIA_COMMIT "3b7833ecbfde-dirty"
#define ALLUVIA_COMMIT_DATE "2026-12-25"
#define ALLUVIA_COMPILER "Clang 14.0.6"
#define ALLUVIA_BUILD_TYPE "Debug"
#define ALLUVIA_BUILD_FLAGS "-O1 -g -Wall -Wextra -ffp-contract=off -fno-math-errno -fno-trapping-math -fsanitize=fuzzer-no-link,address,undefined,float-cast-overflow -fno-sanitize-recover=all -fno-omit-frame-pointer"
